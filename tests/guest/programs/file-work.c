/* Files in a temporary directory of their own: mkdir and chdir into it,
   text written with fprintf/fputs and read with fgets/fscanf/fgetc/ungetc,
   binary records written with fwrite and read back in any order with
   fseek/ftell/fread, append and update modes, a file larger than stdio's
   buffer with unbuffered, line-buffered and fully buffered streams, end of
   file and error states, rename, remove, and the directory removed at the
   end.  Only names relative to the directory are printed. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct record {
  int32_t id;
  char name[12];
  double value;
};

static long file_size(const char *name)
{
  struct stat st;
  return stat(name, &st) == 0 ? (long)st.st_size : -1;
}

static void text_files(void)
{
  FILE *f = fopen("notes.txt", "w");
  char line[64], word[16];
  int i, n, c, lines = 0;
  double d;
  for (i = 0; i < 20; i++)
    fprintf(f, "line %02d %s %.3f\n", i, i % 2 ? "odd" : "even", i / 8.0);
  fputs("last line without newline", f);
  fclose(f);
  printf("text: size %ld\n", file_size("notes.txt"));

  f = fopen("notes.txt", "r");
  while (fgets(line, sizeof line, f))
    lines++;
  printf("fgets: %d lines, eof %d error %d, last \"%s\"\n", lines, feof(f) != 0, ferror(f) != 0,
         line);
  rewind(f);
  n = fscanf(f, "line %d %15s %lf", &i, word, &d);
  printf("fscanf %d: %d %s %.3f at %ld\n", n, i, word, d, ftell(f));
  c = fgetc(f);
  ungetc('#', f);
  n = fgetc(f);
  printf("fgetc %d then ungetc gives %c, then %c\n", c, n, fgetc(f));
  fseek(f, -9, SEEK_END);
  printf("tail: %s\n", fgets(line, sizeof line, f));
  fclose(f);

  f = fopen("notes.txt", "a");
  fputs("\nappended\n", f);
  printf("append: position %ld\n", ftell(f));
  fclose(f);
  f = fopen("notes.txt", "r+");
  fseek(f, 5, SEEK_SET);
  fputs("XX", f);
  fseek(f, 0, SEEK_SET);
  fgets(line, sizeof line, f);
  printf("update: %s", line);
  fclose(f);
  printf("size after append %ld\n", file_size("notes.txt"));
}

static void binary_records(void)
{
  enum { COUNT = 300 };
  struct record r;
  FILE *f = fopen("records.bin", "wb+");
  int i, bad = 0;
  long position;
  double sum = 0;
  for (i = 0; i < COUNT; i++) {
    memset(&r, 0, sizeof r);
    r.id = i * 3;
    snprintf(r.name, sizeof r.name, "rec%d", i);
    r.value = i * 0.5 - 10;
    if (fwrite(&r, sizeof r, 1, f) != 1)
      bad++;
  }
  position = ftell(f);
  printf("records: written %ld bytes (%d records) bad %d\n", position, COUNT, bad);
  /* read back from the end towards the start */
  for (i = COUNT - 1; i >= 0; i -= 7) {
    fseek(f, (long)i * (long)sizeof r, SEEK_SET);
    if (fread(&r, sizeof r, 1, f) != 1 || r.id != i * 3 || r.value != i * 0.5 - 10) {
      bad++;
      continue;
    }
    sum += r.value;
  }
  /* overwrite one record in the middle, then read it relative to the end */
  fseek(f, 150L * (long)sizeof r, SEEK_SET);
  r.id = -1;
  strcpy(r.name, "changed");
  fwrite(&r, sizeof r, 1, f);
  fseek(f, -150L * (long)sizeof r, SEEK_END);
  fread(&r, sizeof r, 1, f);
  printf("records: backwards sum %.1f bad %d, changed %d %s\n", sum, bad, r.id, r.name);
  fseek(f, 0, SEEK_END);
  i = (int)fread(&r, sizeof r, 1, f);
  printf("fread at end: %d eof %d\n", i, feof(f) != 0);
  fclose(f);
}

/* A file larger than the buffers, written and read in odd-sized pieces
   with each buffering mode. */
static void buffering(void)
{
  static const int modes[] = {_IONBF, _IOLBF, _IOFBF};
  static const char *const names[] = {"unbuffered", "line", "full"};
  static char chunk[3001], back[3001];
  size_t k;
  int i;
  for (i = 0; i < (int)sizeof chunk; i++)
    chunk[i] = (char)(i % 61 == 60 ? '\n' : 'A' + i % 26);
  for (k = 0; k < 3; k++) {
    FILE *f = fopen("big.dat", "w");
    uint32_t sum = 0;
    size_t total = 0, got;
    setvbuf(f, NULL, modes[k], 512);
    for (i = 0; i < 40; i++)
      fwrite(chunk, 1, sizeof chunk - (size_t)i * 13, f);
    fclose(f);
    f = fopen("big.dat", "r");
    setvbuf(f, NULL, modes[k], 777);
    while ((got = fread(back, 1, 997, f)) > 0) {
      size_t j;
      for (j = 0; j < got; j++)
        sum = sum * 31u + (unsigned char)back[j];
      total += got;
    }
    fclose(f);
    printf("%s: %lu bytes sum %08lx size %ld\n", names[k], (unsigned long)total,
           (unsigned long)sum, file_size("big.dat"));
  }
}

static void names_and_errors(void)
{
  FILE *f;
  int r;
  errno = 0;
  f = fopen("missing.txt", "r");
  printf("open missing: %s ENOENT %d\n", f ? "opened" : "NULL", errno == ENOENT);
  r = rename("big.dat", "renamed.dat");
  printf("rename %d: old %ld new %ld\n", r, file_size("big.dat"), file_size("renamed.dat"));
  mkdir("sub", 0755);
  f = fopen("sub/inner.txt", "w");
  fputs("inside\n", f);
  fclose(f);
  errno = 0;
  r = rmdir("sub");
  printf("rmdir non-empty %d ENOTEMPTY %d\n", r, errno == ENOTEMPTY || errno == EEXIST);
  printf("access %d %d\n", access("sub/inner.txt", R_OK), access("sub/none", F_OK));
  r = remove("sub/inner.txt");
  printf("remove %d", r);
  r = rmdir("sub");
  printf(" %d", r);
  printf(" %d", remove("renamed.dat"));
  errno = 0;
  r = remove("renamed.dat");
  printf(" again %d ENOENT %d\n", r, errno == ENOENT);
  remove("notes.txt");
  remove("records.bin");
}

int main(void)
{
  char dir[64], cwd[256];
  size_t length;
  snprintf(dir, sizeof dir, "/tmp/zorv-file-work-%ld", (long)getpid());
  if (mkdir(dir, 0700) != 0 || chdir(dir) != 0) {
    printf("cannot make the directory\n");
    return 1;
  }
  length = strlen(dir);
  printf("in the directory: %d\n",
         getcwd(cwd, sizeof cwd) != NULL && strlen(cwd) >= length &&
             strcmp(cwd + strlen(cwd) - length, dir) == 0);
  text_files();
  binary_records();
  buffering();
  names_and_errors();
  chdir("/");
  printf("directory removed %d\n", rmdir(dir) == 0);
  return 0;
}

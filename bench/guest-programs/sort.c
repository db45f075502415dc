/* Sorting: the same pseudo-random 32-bit keys sorted by a quicksort
   (median of three, insertion sort for short runs) and by a bottom-up merge
   sort of (key, index) records, which must be stable.  Argument: the number
   of keys (default 20000).  Prints whether both orders agree and are
   sorted, and checksums of the results. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  uint32_t key;
  uint32_t index;
} Record;

static void insertion_sort(uint32_t *a, long lo, long hi)
{
  long i, j;
  for (i = lo + 1; i <= hi; i++) {
    uint32_t v = a[i];
    for (j = i - 1; j >= lo && a[j] > v; j--)
      a[j + 1] = a[j];
    a[j + 1] = v;
  }
}

static void swap(uint32_t *a, long i, long j)
{
  uint32_t t = a[i];
  a[i] = a[j];
  a[j] = t;
}

static void quicksort(uint32_t *a, long lo, long hi)
{
  while (hi - lo > 16) {
    long mid = lo + (hi - lo) / 2, i = lo, j = hi;
    uint32_t pivot;
    if (a[mid] < a[lo]) swap(a, mid, lo);
    if (a[hi] < a[lo]) swap(a, hi, lo);
    if (a[hi] < a[mid]) swap(a, hi, mid);
    pivot = a[mid];
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j)
        swap(a, i++, j--);
    }
    /* Recurse into the smaller side, loop on the larger. */
    if (j - lo < hi - i) {
      quicksort(a, lo, j);
      lo = i;
    } else {
      quicksort(a, i, hi);
      hi = j;
    }
  }
  insertion_sort(a, lo, hi);
}

static void merge_sort(Record *a, Record *tmp, long n)
{
  long width, i;
  for (width = 1; width < n; width *= 2) {
    for (i = 0; i < n; i += 2 * width) {
      long left = i, mid = i + width < n ? i + width : n;
      long right = i + 2 * width < n ? i + 2 * width : n;
      long p = left, q = mid, k = left;
      while (p < mid && q < right)
        tmp[k++] = a[q].key < a[p].key ? a[q++] : a[p++];
      while (p < mid) tmp[k++] = a[p++];
      while (q < right) tmp[k++] = a[q++];
    }
    memcpy(a, tmp, (size_t)n * sizeof *a);
  }
}

int main(int argc, char **argv)
{
  long n = argc > 1 ? atol(argv[1]) : 20000, i;
  uint32_t *keys = malloc((size_t)n * sizeof *keys), x = 2463534242u, sum = 0, mix = 0;
  Record *records = malloc((size_t)n * sizeof *records);
  Record *tmp = malloc((size_t)n * sizeof *tmp);
  int sorted = 1, same = 1, stable = 1;

  if (!keys || !records || !tmp) {
    printf("out of memory\n");
    return 1;
  }
  for (i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    keys[i] = x % (uint32_t)(n / 2 + 1); /* plenty of equal keys */
    records[i].key = keys[i];
    records[i].index = (uint32_t)i;
  }
  quicksort(keys, 0, n - 1);
  merge_sort(records, tmp, n);
  for (i = 0; i < n; i++) {
    if (i > 0 && keys[i - 1] > keys[i]) sorted = 0;
    if (keys[i] != records[i].key) same = 0;
    if (i > 0 && records[i - 1].key == records[i].key && records[i - 1].index > records[i].index)
      stable = 0;
    sum += keys[i] * (uint32_t)(i + 1);
    mix = (mix ^ records[i].index) * 16777619u;
  }
  printf("n=%ld sorted=%d same=%d stable=%d\n", n, sorted, same, stable);
  printf("keys %08lx indices %08lx\n", (unsigned long)sum, (unsigned long)mix);
  free(keys);
  free(records);
  free(tmp);
  return 0;
}

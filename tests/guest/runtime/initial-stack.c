/* Reads argc, argv, envp and the auxiliary vector from the initial stack and
   runs the static constructors, for both start-up variants. */
#include "zorv-guest.h"
#include "initial-stack.h"

int zg_argc;
char **zg_argv;
char **zg_envp;
zg_auxv_t *zg_auxv;
unsigned long *zg_initial_sp;

typedef void (*zg_init_fn)(int, char **, char **);
typedef void (*zg_fini_fn)(void);

/* Provided by the linker script of a static executable. */
extern zg_init_fn __preinit_array_start[] __attribute__((weak));
extern zg_init_fn __preinit_array_end[] __attribute__((weak));
extern zg_init_fn __init_array_start[] __attribute__((weak));
extern zg_init_fn __init_array_end[] __attribute__((weak));
extern zg_fini_fn __fini_array_start[] __attribute__((weak));
extern zg_fini_fn __fini_array_end[] __attribute__((weak));

void zg_read_initial_stack(unsigned long *sp)
{
  char **p;
  zg_initial_sp = sp;
  zg_argc = (int)sp[0];
  zg_argv = (char **)(sp + 1);
  zg_envp = zg_argv + zg_argc + 1;
  for (p = zg_envp; *p; p++)
    ;
  zg_auxv = (zg_auxv_t *)(p + 1);
}

unsigned long zg_getauxval(unsigned long type)
{
  const zg_auxv_t *a;
  for (a = zg_auxv; a && a->type != ZG_AT_NULL; a++)
    if (a->type == type)
      return a->value;
  return 0;
}

void zg_run_constructors(void)
{
  zg_init_fn *f;
  for (f = __preinit_array_start; f < __preinit_array_end; f++)
    (*f)(zg_argc, zg_argv, zg_envp);
  for (f = __init_array_start; f < __init_array_end; f++)
    (*f)(zg_argc, zg_argv, zg_envp);
}

void zg_run_destructors(void)
{
  zg_fini_fn *f = __fini_array_end;
  while (f > __fini_array_start)
    (*--f)();
}

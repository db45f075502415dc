/* Calls and returns, and dispatch through a register, as a bytecode
   interpreter of a dynamic language makes them: a threaded-code stack
   machine (each handler jumps to the next one through a label address, a
   JMP (An)), whose handlers call small shared helpers (tagged-value checks,
   arithmetic with overflow tests, a table's get and set) from many places,
   so that each helper returns to many call sites, and whose CALL runs the
   interpreter again for the callee (recursion).  The program runs a
   recursive fib, a loop summing a table's entries and an iterative
   Collatz-length count.  Argument: the number of rounds (default 20).
   Prints the results and a checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
  int32_t tag; /* 0 nil, 1 integer */
  int32_t i;
} Value;

enum Op { PUSHK, LOADL, STOREL, ADD, SUB, LT, JF, JMP, CALL, RET, TGET, TSET, MOD2, DIV2, MUL3, INC, POP };

typedef struct {
  const uint8_t *code;
  int nargs, nlocals;
} Function;

#define TABLE_SIZE 64
static Value table[TABLE_SIZE];
static Function functions[4];
static uint64_t checksum;

static __attribute__((noinline)) int is_int(const Value *v) { return v->tag == 1; }

static __attribute__((noinline)) Value make_int(int32_t i)
{
  Value v = {1, i};
  return v;
}

static __attribute__((noinline)) Value arith(int op, Value a, Value b)
{
  if (!is_int(&a) || !is_int(&b))
    return make_int(0);
  int32_t r;
  switch (op) {
  case ADD: r = a.i + b.i; break;
  case SUB: r = a.i - b.i; break;
  default: r = a.i < b.i; break;
  }
  return make_int(r);
}

static __attribute__((noinline)) Value table_get(Value k)
{
  if (!is_int(&k))
    return make_int(0);
  return table[(uint32_t)k.i % TABLE_SIZE];
}

static __attribute__((noinline)) void table_set(Value k, Value v)
{
  if (is_int(&k))
    table[(uint32_t)k.i % TABLE_SIZE] = v;
}

static __attribute__((noinline)) void note(int32_t x) { checksum = checksum * 31 + (uint32_t)x; }

static Value execute(const Function *f, const Value *args)
{
  static const void *labels[] = {&&pushk, &&loadl, &&storel, &&add, &&sub, &&lt, &&jf, &&jmp, &&call,
                                 &&ret, &&tget, &&tset, &&mod2, &&div2, &&mul3, &&inc, &&pop};
  Value stack[32], locals[8];
  Value *sp = stack;
  const uint8_t *ip = f->code;
  for (int k = 0; k < f->nlocals; k++)
    locals[k] = k < f->nargs ? args[k] : make_int(0);
#define NEXT goto *labels[*ip++]
  NEXT;
pushk:
  *sp++ = make_int((int8_t)*ip++);
  NEXT;
loadl:
  *sp++ = locals[*ip++];
  NEXT;
storel:
  locals[*ip++] = *--sp;
  NEXT;
add:
  sp--;
  sp[-1] = arith(ADD, sp[-1], sp[0]);
  NEXT;
sub:
  sp--;
  sp[-1] = arith(SUB, sp[-1], sp[0]);
  NEXT;
lt:
  sp--;
  sp[-1] = arith(LT, sp[-1], sp[0]);
  NEXT;
jf:
  sp--;
  if (is_int(sp) && sp->i == 0)
    ip += (int8_t)ip[0];
  else
    ip++;
  NEXT;
jmp:
  ip += (int8_t)ip[0];
  NEXT;
call: {
  const Function *g = &functions[*ip++];
  sp -= g->nargs;
  *sp = execute(g, sp);
  sp++;
  NEXT;
}
ret:
  return sp[-1];
tget:
  sp[-1] = table_get(sp[-1]);
  NEXT;
tset:
  sp -= 2;
  table_set(sp[0], sp[1]);
  NEXT;
mod2:
  sp[-1] = is_int(&sp[-1]) ? make_int(sp[-1].i & 1) : make_int(0);
  NEXT;
div2:
  sp[-1] = is_int(&sp[-1]) ? make_int(sp[-1].i >> 1) : make_int(0);
  NEXT;
mul3:
  sp[-1] = is_int(&sp[-1]) ? make_int(sp[-1].i * 3 + 1) : make_int(0);
  NEXT;
inc:
  locals[*ip] = arith(ADD, locals[*ip], make_int(1));
  ip++;
  NEXT;
pop:
  note(sp[-1].i);
  sp--;
  NEXT;
#undef NEXT
}

/* fib(n): n < 2 ? n : fib(n - 1) + fib(n - 2) */
static const uint8_t fib_code[] = {
    LOADL, 0, PUSHK, 2, LT, JF, 4, LOADL, 0, RET,
    LOADL, 0, PUSHK, 1, SUB, CALL, 0, LOADL, 0, PUSHK, 2, SUB, CALL, 0, ADD, RET,
};
/* sum of table[0..n): i = 0; s = 0; while (i < n) { s = s + table[i]; i++ } */
static const uint8_t sum_code[] = {
    PUSHK, 0, STOREL, 1, PUSHK, 0, STOREL, 2,
    LOADL, 1, LOADL, 0, LT, JF, 13,
    LOADL, 2, LOADL, 1, TGET, ADD, STOREL, 2, INC, 1, JMP, -18,
    LOADL, 2, RET,
};
/* Collatz steps of n: c = 0; while (1 < n) { n = n odd ? 3n + 1 : n / 2; c++ } */
static const uint8_t collatz_code[] = {
    PUSHK, 0, STOREL, 1,
    PUSHK, 1, LOADL, 0, LT, JF, 22,
    LOADL, 0, MOD2, JF, 8, LOADL, 0, MUL3, STOREL, 0, JMP, 6, LOADL, 0, DIV2, STOREL, 0,
    INC, 1, JMP, -27,
    LOADL, 1, RET,
};
/* set table[i] = v */
static const uint8_t set_code[] = {LOADL, 0, LOADL, 1, TSET, PUSHK, 0, RET};

int main(int argc, char **argv)
{
  int rounds = argc > 1 ? atoi(argv[1]) : 20;
  functions[0] = (Function){fib_code, 1, 1};
  functions[1] = (Function){sum_code, 1, 3};
  functions[2] = (Function){collatz_code, 1, 2};
  functions[3] = (Function){set_code, 2, 2};
  int32_t fib = 0, sum = 0, steps = 0;
  for (int r = 0; r < rounds; r++) {
    Value n = make_int(18 + r % 3);
    fib += execute(&functions[0], &n).i;
    for (int k = 0; k < TABLE_SIZE; k++) {
      Value args[2] = {make_int(k), make_int(k * r % 97)};
      execute(&functions[3], args);
    }
    Value m = make_int(TABLE_SIZE);
    sum += execute(&functions[1], &m).i;
    for (int k = 1; k < 200; k++) {
      Value c = make_int(k + r);
      steps += execute(&functions[2], &c).i;
    }
    note(fib + sum + steps);
  }
  printf("fib %ld sum %ld steps %ld checksum %lu\n", (long)fib, (long)sum, (long)steps,
         (unsigned long)(checksum & 0xFFFFFFFFu));
  puts("ok");
  return 0;
}

/* An interpreter of a small dynamic language: source text compiled to stack
   bytecode by a recursive-descent compiler, run by a switch-dispatch loop.
   Values are tagged unions (nil, integer, string, array, object, function,
   native function); globals and object fields live in hash tables keyed by
   strings; functions are values called indirectly (the sort takes its
   comparison as an argument, natives are C function pointers); strings are
   built by concatenation; every object is on one heap list collected by mark
   and sweep.  The script runs rounds of recursion (fib), a quicksort of an
   array of numbers and of records by a field, and string building and
   searching, checking each result.  Argument: the number of rounds (default
   20).  Prints the script's output and "ok". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- values and heap ---------------------------------------------------- */

enum Tag { T_NIL, T_INT, T_STR, T_ARR, T_OBJ, T_FUN, T_NAT };
enum { O_STR, O_ARR, O_TAB, O_FUN };

typedef struct Obj {
  struct Obj *next;
  uint8_t type, marked;
} Obj;

typedef struct Value {
  uint8_t tag;
  union {
    int32_t i;
    Obj *o;
    struct Value (*native)(struct Value *args, int argc);
  } u;
} Value;

typedef struct {
  Obj h;
  uint32_t hash;
  int32_t len;
  char chars[];
} Str;

typedef struct {
  Obj h;
  int32_t len, cap;
  Value *items;
} Arr;

typedef struct {
  Str *key;
  Value value;
} Entry;

typedef struct {
  Obj h;
  int32_t count, cap; /* cap: a power of two */
  Entry *entries;
} Tab;

typedef struct {
  Obj h;
  Str *name;
  int arity, locals;
  uint8_t *code;
  int code_len, code_cap;
  Value *consts;
  int nconsts, consts_cap;
} Fun;

static Obj *heap;
static long live, threshold = 4096, collections;
static int gc_enabled;
static Tab *globals;

static void fatal(const char *message)
{
  printf("error: %s\n", message);
  exit(2);
}

static void *grow(void *p, int *cap, int need, size_t size)
{
  if (need <= *cap)
    return p;
  while (*cap < need)
    *cap = *cap ? *cap * 2 : 8;
  p = realloc(p, (size_t)*cap * size);
  if (!p)
    fatal("out of memory");
  return p;
}

static void collect(void);

static Obj *alloc(size_t size, uint8_t type)
{
  Obj *o;
  if (gc_enabled && live >= threshold)
    collect();
  o = malloc(size);
  if (!o)
    fatal("out of memory");
  o->type = type;
  o->marked = 0;
  o->next = heap;
  heap = o;
  live++;
  return o;
}

static Value mk_int(int32_t i) { Value v; v.tag = T_INT; v.u.i = i; return v; }
static Value mk_obj(uint8_t tag, void *o) { Value v; v.tag = tag; v.u.o = o; return v; }
static const Value nil = {T_NIL, {0}};

/* A string of len characters, filled by the caller, then str_seal. */
static Str *str_alloc(int32_t len)
{
  Str *s = (Str *)alloc(sizeof(Str) + (size_t)len + 1, O_STR);
  s->len = len;
  s->chars[len] = '\0';
  return s;
}

static Str *str_seal(Str *s)
{
  uint32_t h = 2166136261u;
  int32_t i;
  for (i = 0; i < s->len; i++)
    h = (h ^ (uint8_t)s->chars[i]) * 16777619u;
  s->hash = h;
  return s;
}

static Str *str_new(const char *chars, int32_t len)
{
  Str *s = str_alloc(len);
  memcpy(s->chars, chars, (size_t)len);
  return str_seal(s);
}

static Arr *arr_new(void)
{
  Arr *a = (Arr *)alloc(sizeof(Arr), O_ARR);
  a->len = a->cap = 0;
  a->items = NULL;
  return a;
}

static void arr_push(Arr *a, Value v)
{
  a->items = grow(a->items, &a->cap, a->len + 1, sizeof(Value));
  a->items[a->len++] = v;
}

static Tab *tab_new(void)
{
  Tab *t = (Tab *)alloc(sizeof(Tab), O_TAB);
  t->count = t->cap = 0;
  t->entries = NULL;
  return t;
}

static int str_eq(const Str *a, const Str *b)
{
  return a == b || (a->hash == b->hash && a->len == b->len && memcmp(a->chars, b->chars, (size_t)a->len) == 0);
}

static Entry *tab_slot(Entry *entries, int32_t cap, const Str *key)
{
  uint32_t i = key->hash & (uint32_t)(cap - 1);
  while (entries[i].key && !str_eq(entries[i].key, key))
    i = (i + 1) & (uint32_t)(cap - 1);
  return &entries[i];
}

static Value tab_get(const Tab *t, const Str *key)
{
  Entry *e;
  if (!t->cap)
    return nil;
  e = tab_slot(t->entries, t->cap, key);
  return e->key ? e->value : nil;
}

static void tab_set(Tab *t, Str *key, Value v)
{
  Entry *e;
  if ((t->count + 1) * 4 > t->cap * 3) {
    int32_t cap = t->cap ? t->cap * 2 : 8, i;
    Entry *entries = calloc((size_t)cap, sizeof(Entry));
    if (!entries)
      fatal("out of memory");
    for (i = 0; i < t->cap; i++)
      if (t->entries[i].key)
        *tab_slot(entries, cap, t->entries[i].key) = t->entries[i];
    free(t->entries);
    t->entries = entries;
    t->cap = cap;
  }
  e = tab_slot(t->entries, t->cap, key);
  if (!e->key) {
    e->key = key;
    t->count++;
  }
  e->value = v;
}

static void mark_obj(Obj *o);

static void mark(Value v)
{
  if (v.tag >= T_STR && v.tag <= T_FUN)
    mark_obj(v.u.o);
}

static void mark_obj(Obj *o)
{
  int32_t i;
  if (o->marked)
    return;
  o->marked = 1;
  switch (o->type) {
  case O_ARR:
    for (i = 0; i < ((Arr *)o)->len; i++)
      mark(((Arr *)o)->items[i]);
    break;
  case O_TAB:
    for (i = 0; i < ((Tab *)o)->cap; i++)
      if (((Tab *)o)->entries[i].key) {
        mark_obj(&((Tab *)o)->entries[i].key->h);
        mark(((Tab *)o)->entries[i].value);
      }
    break;
  case O_FUN:
    mark_obj(&((Fun *)o)->name->h);
    for (i = 0; i < ((Fun *)o)->nconsts; i++)
      mark(((Fun *)o)->consts[i]);
    break;
  }
}

static void free_obj(Obj *o)
{
  if (o->type == O_ARR)
    free(((Arr *)o)->items);
  else if (o->type == O_TAB)
    free(((Tab *)o)->entries);
  else if (o->type == O_FUN) {
    free(((Fun *)o)->code);
    free(((Fun *)o)->consts);
  }
  free(o);
}

/* ---- the machine -------------------------------------------------------- */

enum Op { OP_CONST, OP_NIL, OP_POP, OP_GETL, OP_SETL, OP_GETG, OP_SETG, OP_INDEX, OP_SETINDEX, OP_FIELD,
          OP_SETFIELD, OP_NEWOBJ, OP_NEWARR, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_LT, OP_LE,
          OP_GT, OP_GE, OP_EQ, OP_NE, OP_NEG, OP_NOT, OP_JMP, OP_JZ, OP_CALL, OP_RET };

#define STACK 4096
#define FRAMES 256
static Value stack[STACK];
static Value *sp = stack;
static long executed;

static void collect(void)
{
  Obj **link = &heap;
  Value *v;
  for (v = stack; v < sp; v++)
    mark(*v);
  mark_obj(&globals->h);
  live = 0;
  while (*link) {
    Obj *o = *link;
    if (o->marked) {
      o->marked = 0;
      live++;
      link = &o->next;
    } else {
      *link = o->next;
      free_obj(o);
    }
  }
  threshold = live * 2 > 4096 ? live * 2 : 4096;
  collections++;
}

static int truthy(Value v) { return v.tag != T_NIL && (v.tag != T_INT || v.u.i != 0); }

static int32_t as_int(Value v)
{
  if (v.tag != T_INT)
    fatal("integer expected");
  return v.u.i;
}

static Str *as_str(Value v)
{
  if (v.tag != T_STR)
    fatal("string expected");
  return (Str *)v.u.o;
}

static int values_equal(Value a, Value b)
{
  if (a.tag != b.tag)
    return 0;
  if (a.tag == T_INT)
    return a.u.i == b.u.i;
  if (a.tag == T_STR)
    return str_eq((Str *)a.u.o, (Str *)b.u.o);
  if (a.tag == T_NAT)
    return a.u.native == b.u.native;
  return a.tag == T_NIL || a.u.o == b.u.o;
}

/* The characters of a string, or of an integer written into buf. */
static const char *text_of(Value v, char *buf, int32_t *len)
{
  if (v.tag == T_INT) {
    *len = sprintf(buf, "%ld", (long)v.u.i);
    return buf;
  }
  *len = as_str(v)->len;
  return as_str(v)->chars;
}

/* a + b: integers add; a string on either side concatenates. */
static Value add(Value a, Value b)
{
  char ia[16], ib[16];
  const char *pa, *pb;
  int32_t la, lb;
  Str *s;
  if (a.tag == T_INT && b.tag == T_INT)
    return mk_int((int32_t)((uint32_t)a.u.i + (uint32_t)b.u.i));
  pa = text_of(a, ia, &la);
  pb = text_of(b, ib, &lb);
  s = str_alloc(la + lb);
  memcpy(s->chars, pa, (size_t)la);
  memcpy(s->chars + la, pb, (size_t)lb);
  return mk_obj(T_STR, str_seal(s));
}

typedef struct {
  Fun *fun;
  const uint8_t *ip;
  Value *base;
} Frame;

static uint16_t operand(const uint8_t *ip) { return (uint16_t)(ip[0] << 8 | ip[1]); }

static Value run(Fun *main_fun)
{
  Frame frames[FRAMES], *f = frames;
  const uint8_t *ip = main_fun->code;
  Value *base = sp, *consts = main_fun->consts;
  long count = 0;
  Fun *fun = main_fun;
  int i;
  for (i = 0; i < fun->locals; i++)
    *sp++ = nil;
  for (;;) {
    uint8_t op = *ip++;
    Value a, b;
    count++;
    switch (op) {
    case OP_CONST: *sp++ = consts[operand(ip)]; ip += 2; break;
    case OP_NIL: *sp++ = nil; break;
    case OP_POP: sp--; break;
    case OP_GETL: *sp++ = base[*ip++]; break;
    case OP_SETL: base[*ip++] = *--sp; break;
    case OP_GETG:
      *sp++ = tab_get(globals, (Str *)consts[operand(ip)].u.o);
      ip += 2;
      break;
    case OP_SETG:
      tab_set(globals, (Str *)consts[operand(ip)].u.o, sp[-1]);
      sp--;
      ip += 2;
      break;
    case OP_INDEX: {
      Arr *arr;
      int32_t k;
      b = *--sp;
      a = sp[-1];
      k = as_int(b);
      if (a.tag == T_STR) {
        Str *s = (Str *)a.u.o;
        if (k < 0 || k >= s->len)
          fatal("string index out of range");
        sp[-1] = mk_int((uint8_t)s->chars[k]);
        break;
      }
      if (a.tag != T_ARR)
        fatal("array expected");
      arr = (Arr *)a.u.o;
      if (k < 0 || k >= arr->len)
        fatal("index out of range");
      sp[-1] = arr->items[k];
      break;
    }
    case OP_SETINDEX: { /* array index value */
      Arr *arr;
      int32_t k = as_int(sp[-2]);
      if (sp[-3].tag != T_ARR)
        fatal("array expected");
      arr = (Arr *)sp[-3].u.o;
      if (k < 0 || k >= arr->len)
        fatal("index out of range");
      arr->items[k] = sp[-1];
      sp -= 3;
      break;
    }
    case OP_FIELD:
      if (sp[-1].tag != T_OBJ)
        fatal("object expected");
      sp[-1] = tab_get((Tab *)sp[-1].u.o, (Str *)consts[operand(ip)].u.o);
      ip += 2;
      break;
    case OP_SETFIELD: /* object value */
      if (sp[-2].tag != T_OBJ)
        fatal("object expected");
      tab_set((Tab *)sp[-2].u.o, (Str *)consts[operand(ip)].u.o, sp[-1]);
      sp -= 2;
      ip += 2;
      break;
    case OP_NEWOBJ: *sp++ = mk_obj(T_OBJ, tab_new()); break;
    case OP_NEWARR: {
      int n = *ip++;
      Arr *arr = arr_new();
      for (i = 0; i < n; i++)
        arr_push(arr, sp[i - n]);
      sp -= n;
      *sp++ = mk_obj(T_ARR, arr);
      break;
    }
    case OP_ADD: b = sp[-1]; a = sp[-2]; sp[-2] = add(a, b); sp--; break;
    case OP_SUB: sp[-2] = mk_int((int32_t)((uint32_t)as_int(sp[-2]) - (uint32_t)as_int(sp[-1]))); sp--; break;
    case OP_MUL: sp[-2] = mk_int((int32_t)((uint32_t)as_int(sp[-2]) * (uint32_t)as_int(sp[-1]))); sp--; break;
    case OP_DIV:
    case OP_MOD: {
      int32_t x = as_int(sp[-2]), y = as_int(sp[-1]);
      if (y == 0 || (x == INT32_MIN && y == -1))
        fatal("bad division");
      sp[-2] = mk_int(op == OP_DIV ? x / y : x % y);
      sp--;
      break;
    }
    case OP_LT: sp[-2] = mk_int(as_int(sp[-2]) < as_int(sp[-1])); sp--; break;
    case OP_LE: sp[-2] = mk_int(as_int(sp[-2]) <= as_int(sp[-1])); sp--; break;
    case OP_GT: sp[-2] = mk_int(as_int(sp[-2]) > as_int(sp[-1])); sp--; break;
    case OP_GE: sp[-2] = mk_int(as_int(sp[-2]) >= as_int(sp[-1])); sp--; break;
    case OP_EQ: sp[-2] = mk_int(values_equal(sp[-2], sp[-1])); sp--; break;
    case OP_NE: sp[-2] = mk_int(!values_equal(sp[-2], sp[-1])); sp--; break;
    case OP_NEG: sp[-1] = mk_int((int32_t)(0u - (uint32_t)as_int(sp[-1]))); break;
    case OP_NOT: sp[-1] = mk_int(!truthy(sp[-1])); break;
    case OP_JMP: ip = fun->code + operand(ip); break;
    case OP_JZ:
      if (truthy(*--sp))
        ip += 2;
      else
        ip = fun->code + operand(ip);
      break;
    case OP_CALL: {
      int argc = *ip++;
      Value callee = sp[-argc - 1];
      if (callee.tag == T_NAT) {
        Value r = callee.u.native(sp - argc, argc);
        sp -= argc;
        sp[-1] = r;
        break;
      }
      if (callee.tag != T_FUN)
        fatal("call of a non-function");
      if (f == frames + FRAMES - 1 || sp + 64 > stack + STACK)
        fatal("stack overflow");
      f->fun = fun;
      f->ip = ip;
      f->base = base;
      f++;
      fun = (Fun *)callee.u.o;
      if (argc != fun->arity)
        fatal("wrong number of arguments");
      base = sp - argc;
      for (i = argc; i < fun->locals; i++)
        *sp++ = nil;
      ip = fun->code;
      consts = fun->consts;
      break;
    }
    case OP_RET:
      a = sp[-1];
      if (f == frames) {
        sp = base;
        executed += count;
        return a;
      }
      sp = base;
      sp[-1] = a; /* the callee's slot */
      f--;
      fun = f->fun;
      ip = f->ip;
      base = f->base;
      consts = fun->consts;
      break;
    default:
      fatal("bad opcode");
    }
  }
}

/* ---- natives ------------------------------------------------------------ */

static Value nat_len(Value *a, int n)
{
  if (n != 1)
    fatal("len: one argument");
  if (a[0].tag == T_ARR)
    return mk_int(((Arr *)a[0].u.o)->len);
  return mk_int(as_str(a[0])->len);
}

static Value nat_push(Value *a, int n)
{
  if (n != 2 || a[0].tag != T_ARR)
    fatal("push: array and value");
  arr_push((Arr *)a[0].u.o, a[1]);
  return a[0];
}

/* find(s, sub, from): index of sub in s at or after from, or -1 */
static Value nat_find(Value *a, int n)
{
  Str *s, *sub;
  int32_t i;
  if (n != 3)
    fatal("find: string, substring, start");
  s = as_str(a[0]);
  sub = as_str(a[1]);
  for (i = as_int(a[2]) < 0 ? 0 : as_int(a[2]); i + sub->len <= s->len; i++)
    if (s->chars[i] == sub->chars[0] && memcmp(s->chars + i, sub->chars, (size_t)sub->len) == 0)
      return mk_int(i);
  return mk_int(-1);
}

static Value nat_substr(Value *a, int n)
{
  Str *s;
  int32_t from, len;
  if (n != 3)
    fatal("substr: string, start, length");
  s = as_str(a[0]);
  from = as_int(a[1]);
  len = as_int(a[2]);
  if (from < 0 || len < 0 || from > s->len || len > s->len - from)
    fatal("substr: out of range");
  return mk_obj(T_STR, str_new(s->chars + from, len));
}

static Value nat_chr(Value *a, int n)
{
  char c;
  if (n != 1)
    fatal("chr: one argument");
  c = (char)as_int(a[0]);
  return mk_obj(T_STR, str_new(&c, 1));
}

static Value nat_print(Value *a, int n)
{
  int i;
  for (i = 0; i < n; i++) {
    if (a[i].tag == T_INT)
      printf("%ld", (long)a[i].u.i);
    else if (a[i].tag == T_STR)
      fputs(((Str *)a[i].u.o)->chars, stdout);
    else
      printf("<%d>", a[i].tag);
  }
  putchar('\n');
  return nil;
}

/* ---- compiler ----------------------------------------------------------- */

enum Tok { K_EOF, K_NUM, K_STR, K_NAME, K_DEF, K_VAR, K_IF, K_ELSE, K_WHILE, K_RETURN, K_EQ, K_NE, K_LE,
           K_GE, K_AND, K_OR, K_PUNCT };

static const char *src;
static int tok, tok_punct, line = 1;
static int32_t tok_num;
static const char *tok_start;
static int tok_len;
static Fun *cf;                   /* the function being compiled */
static const char *local_names[64];
static int local_lens[64], nlocals;

static void syntax(const char *message)
{
  printf("line %d: %s\n", line, message);
  exit(2);
}

static void next(void)
{
  static const char *const words[] = {"def", "var", "if", "else", "while", "return"};
  size_t w;
  for (;;) {
    while (*src == ' ' || *src == '\n') {
      if (*src == '\n')
        line++;
      src++;
    }
    if (src[0] != '/' || src[1] != '/')
      break;
    while (*src && *src != '\n')
      src++;
  }
  tok_start = src;
  if (!*src) {
    tok = K_EOF;
  } else if (*src >= '0' && *src <= '9') {
    tok_num = 0;
    while (*src >= '0' && *src <= '9')
      tok_num = tok_num * 10 + (*src++ - '0');
    tok = K_NUM;
  } else if (*src == '"') {
    tok_start = ++src;
    while (*src && *src != '"')
      src++;
    if (!*src)
      syntax("unterminated string");
    tok_len = (int)(src++ - tok_start);
    tok = K_STR;
    return;
  } else if ((*src >= 'a' && *src <= 'z') || (*src >= 'A' && *src <= 'Z') || *src == '_') {
    while ((*src >= 'a' && *src <= 'z') || (*src >= 'A' && *src <= 'Z') || *src == '_' ||
           (*src >= '0' && *src <= '9'))
      src++;
    tok = K_NAME;
    for (w = 0; w < sizeof words / sizeof words[0]; w++)
      if ((size_t)(src - tok_start) == strlen(words[w]) && !memcmp(tok_start, words[w], strlen(words[w])))
        tok = K_DEF + (int)w;
  } else {
    static const char *const pairs[] = {"==", "!=", "<=", ">=", "&&", "||"};
    tok = K_PUNCT;
    tok_punct = *src;
    for (w = 0; w < 6; w++)
      if (src[0] == pairs[w][0] && src[1] == pairs[w][1]) {
        tok = K_EQ + (int)w;
        src++;
      }
    src++;
  }
  tok_len = (int)(src - tok_start);
}

static int is(int punct) { return tok == K_PUNCT && tok_punct == punct; }

static void expect(int punct)
{
  if (!is(punct)) {
    char message[32];
    sprintf(message, "'%c' expected", punct);
    syntax(message);
  }
  next();
}

static void emit(int byte)
{
  cf->code = grow(cf->code, &cf->code_cap, cf->code_len + 1, 1);
  cf->code[cf->code_len++] = (uint8_t)byte;
}

static void emit16(int op, int value)
{
  emit(op);
  emit(value >> 8);
  emit(value & 0xff);
}

static int constant(Value v)
{
  int i;
  for (i = 0; i < cf->nconsts; i++)
    if (values_equal(cf->consts[i], v))
      return i;
  cf->consts = grow(cf->consts, &cf->consts_cap, cf->nconsts + 1, sizeof(Value));
  cf->consts[cf->nconsts] = v;
  return cf->nconsts++;
}

static int name_constant(void) { return constant(mk_obj(T_STR, str_new(tok_start, tok_len))); }

static int local_index(const char *name, int len)
{
  int i;
  for (i = 0; i < nlocals; i++)
    if (local_lens[i] == len && !memcmp(local_names[i], name, (size_t)len))
      return i;
  return -1;
}

static void patch(int at) { cf->code[at] = (uint8_t)(cf->code_len >> 8); cf->code[at + 1] = (uint8_t)cf->code_len; }

static void expression(void);

/* After the opening punctuation: expressions separated by commas up to the
   closing one, then op with their number. */
static void expression_list(int close, int op)
{
  int n = 0;
  next();
  while (!is(close)) {
    expression();
    n++;
    if (!is(close))
      expect(',');
  }
  next();
  emit(op);
  emit(n);
}

static void primary(void)
{
  if (tok == K_NUM) {
    emit16(OP_CONST, constant(mk_int(tok_num)));
    next();
  } else if (tok == K_STR) {
    emit16(OP_CONST, constant(mk_obj(T_STR, str_new(tok_start, tok_len))));
    next();
  } else if (tok == K_NAME) {
    int slot = local_index(tok_start, tok_len);
    if (slot >= 0) {
      emit(OP_GETL);
      emit(slot);
    } else {
      emit16(OP_GETG, name_constant());
    }
    next();
  } else if (is('(')) {
    next();
    expression();
    expect(')');
  } else if (is('[')) {
    expression_list(']', OP_NEWARR);
  } else if (is('{')) {
    next();
    expect('}');
    emit(OP_NEWOBJ);
  } else {
    syntax("expression expected");
  }
}

/* primary followed by calls, indexes and fields; an assignment to the last
   index or field when '=' follows and assign is set. */
static int postfix(int assign)
{
  primary();
  for (;;) {
    if (is('(')) {
      expression_list(')', OP_CALL);
    } else if (is('[')) {
      next();
      expression();
      expect(']');
      if (assign && is('=')) {
        next();
        expression();
        emit(OP_SETINDEX);
        return 1;
      }
      emit(OP_INDEX);
    } else if (is('.')) {
      int k;
      next();
      if (tok != K_NAME)
        syntax("field name expected");
      k = name_constant();
      next();
      if (assign && is('=')) {
        next();
        expression();
        emit16(OP_SETFIELD, k);
        return 1;
      }
      emit16(OP_FIELD, k);
    } else {
      return 0;
    }
  }
}

static void unary(void)
{
  if (is('-')) {
    next();
    unary();
    emit(OP_NEG);
  } else if (is('!')) {
    next();
    unary();
    emit(OP_NOT);
  } else {
    postfix(0);
  }
}

/* Binary operators by precedence level; && and || are compiled to jumps. */
static void binary(int level)
{
  static const struct { int level, tok, punct, op; } ops[] = {
    {1, K_EQ, 0, OP_EQ}, {1, K_NE, 0, OP_NE}, {2, K_PUNCT, '<', OP_LT}, {2, K_LE, 0, OP_LE},
    {2, K_PUNCT, '>', OP_GT}, {2, K_GE, 0, OP_GE}, {3, K_PUNCT, '+', OP_ADD}, {3, K_PUNCT, '-', OP_SUB},
    {4, K_PUNCT, '*', OP_MUL}, {4, K_PUNCT, '/', OP_DIV}, {4, K_PUNCT, '%', OP_MOD}};
  size_t i;
  if (level == 5) {
    unary();
    return;
  }
  binary(level + 1);
  for (;;) {
    for (i = 0; i < sizeof ops / sizeof ops[0]; i++)
      if (ops[i].level == level && tok == ops[i].tok && (tok != K_PUNCT || tok_punct == ops[i].punct))
        break;
    if (i == sizeof ops / sizeof ops[0])
      return;
    next();
    binary(level + 1);
    emit(ops[i].op);
  }
}

static void logic(int level) /* 0: ||, 1: && */
{
  if (level == 2) {
    binary(1);
    return;
  }
  logic(level + 1);
  while (tok == (level ? K_AND : K_OR)) {
    int short_at, end_at;
    next();
    /* a && b jumps to 0 when a is false, a || b to 1 when a is true; the
       result is 0 or 1 */
    if (!level)
      emit(OP_NOT);
    emit16(OP_JZ, 0);
    short_at = cf->code_len - 2;
    logic(level + 1);
    emit(OP_NOT);
    emit(OP_NOT);
    emit16(OP_JMP, 0);
    end_at = cf->code_len - 2;
    patch(short_at);
    emit16(OP_CONST, constant(mk_int(level ? 0 : 1)));
    patch(end_at);
  }
}

static void expression(void) { logic(0); }

static void block(void);

/* Whether the name just read is followed by '=' (not '=='). */
static int assignment_follows(void)
{
  const char *p = src;
  while (*p == ' ' || *p == '\n')
    p++;
  return p[0] == '=' && p[1] != '=';
}

static void statement(void)
{
  if (tok == K_VAR) {
    int slot;
    next();
    if (tok != K_NAME)
      syntax("name expected");
    if (local_index(tok_start, tok_len) >= 0 || nlocals == 64)
      syntax("bad local");
    local_names[nlocals] = tok_start;
    local_lens[nlocals] = tok_len;
    slot = nlocals++;
    next();
    expect('=');
    expression();
    emit(OP_SETL);
    emit(slot);
    expect(';');
  } else if (tok == K_IF || tok == K_WHILE) {
    int loop = tok == K_WHILE, top = cf->code_len, exit_at;
    next();
    expect('(');
    expression();
    expect(')');
    emit16(OP_JZ, 0);
    exit_at = cf->code_len - 2;
    block();
    if (loop) {
      emit16(OP_JMP, top);
      patch(exit_at);
    } else if (tok == K_ELSE) {
      int end_at;
      next();
      emit16(OP_JMP, 0);
      end_at = cf->code_len - 2;
      patch(exit_at);
      if (tok == K_IF)
        statement();
      else
        block();
      patch(end_at);
    } else {
      patch(exit_at);
    }
  } else if (tok == K_RETURN) {
    next();
    if (is(';'))
      emit(OP_NIL);
    else
      expression();
    emit(OP_RET);
    expect(';');
  } else if (tok == K_NAME && assignment_follows()) {
    const char *name = tok_start;
    int len = tok_len, slot = local_index(name, len), k = slot < 0 ? name_constant() : 0;
    next();
    next();
    expression();
    if (slot >= 0) {
      emit(OP_SETL);
      emit(slot);
    } else {
      emit16(OP_SETG, k);
    }
    expect(';');
  } else {
    if (!postfix(1))
      emit(OP_POP);
    expect(';');
  }
}

static void block(void)
{
  expect('{');
  while (!is('}'))
    statement();
  next();
}

static Fun *fun_new(Str *name)
{
  Fun *f = (Fun *)alloc(sizeof(Fun), O_FUN);
  memset((char *)f + sizeof(Obj), 0, sizeof(Fun) - sizeof(Obj));
  f->name = name;
  return f;
}

/* The program: "def" functions, each stored in a global of its name. */
static void compile(const char *text)
{
  src = text;
  next();
  while (tok == K_DEF) {
    Str *name;
    next();
    if (tok != K_NAME)
      syntax("function name expected");
    name = str_new(tok_start, tok_len);
    cf = fun_new(name);
    tab_set(globals, name, mk_obj(T_FUN, cf));
    nlocals = 0;
    next();
    expect('(');
    while (!is(')')) {
      if (tok != K_NAME)
        syntax("parameter expected");
      local_names[nlocals] = tok_start;
      local_lens[nlocals++] = tok_len;
      next();
      if (!is(')'))
        expect(',');
    }
    next();
    cf->arity = nlocals;
    block();
    emit(OP_NIL);
    emit(OP_RET);
    cf->locals = nlocals;
  }
  if (tok != K_EOF)
    syntax("def expected");
}

static const char script[] =
  "def fib(n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n"
  "def less(a, b) { return a < b; }\n"
  "def by_score(a, b) { return a.score < b.score || (a.score == b.score && a.id < b.id); }\n"
  "def qsort(a, lo, hi, before) {\n"
  "  while (lo < hi) {\n"
  "    var p = a[(lo + hi) / 2]; var i = lo; var j = hi;\n"
  "    while (i <= j) {\n"
  "      while (before(a[i], p)) { i = i + 1; }\n"
  "      while (before(p, a[j])) { j = j - 1; }\n"
  "      if (i <= j) { var t = a[i]; a[i] = a[j]; a[j] = t; i = i + 1; j = j - 1; }\n"
  "    }\n"
  "    if (j - lo < hi - i) { qsort(a, lo, j, before); lo = i; }\n"
  "    else { qsort(a, i, hi, before); hi = j; }\n"
  "  }\n"
  "}\n"
  "def sorted(a, before) {\n"
  "  var i = 1;\n"
  "  while (i < len(a)) { if (before(a[i], a[i - 1])) { return 0; } i = i + 1; }\n"
  "  return 1;\n"
  "}\n"
  "def random() { seed = (seed * 25173 + 13849) % 65536; return seed; }\n"
  "def numbers(n) {\n"
  "  var a = []; var i = 0;\n"
  "  while (i < n) { push(a, random() % 1000); i = i + 1; }\n"
  "  return a;\n"
  "}\n"
  "def records(n) {\n"
  "  var a = []; var i = 0;\n"
  "  while (i < n) {\n"
  "    var r = {}; r.id = i; r.score = random() % 50; r.name = \"r\" + i;\n"
  "    push(a, r); i = i + 1;\n"
  "  }\n"
  "  return a;\n"
  "}\n"
  "def words(n) {\n"
  "  var names = [\"alpha\", \"beta\", \"gamma\", \"delta\", \"omega\"];\n"
  "  var s = \"\"; var i = 0;\n"
  "  while (i < n) { s = s + names[random() % 5] + \"-\" + i % 17 + \" \"; i = i + 1; }\n"
  "  return s;\n"
  "}\n"
  "def count(s, sub) {\n"
  "  var n = 0; var at = find(s, sub, 0);\n"
  "  while (at >= 0) { n = n + 1; at = find(s, sub, at + len(sub)); }\n"
  "  return n;\n"
  "}\n"
  "def upper(s) {\n"
  "  var out = \"\"; var i = 0;\n"
  "  while (i < len(s)) {\n"
  "    var c = s[i];\n"
  "    if (c >= 97 && c <= 122) { c = c - 32; }\n"
  "    out = out + chr(c); i = i + 1;\n"
  "  }\n"
  "  return out;\n"
  "}\n"
  "def round(r) {\n"
  "  var f = fib(17 + r % 3);\n"
  "  var a = numbers(300); qsort(a, 0, len(a) - 1, less);\n"
  "  if (!sorted(a, less)) { fails = fails + 1; }\n"
  "  var rs = records(120); qsort(rs, 0, len(rs) - 1, by_score);\n"
  "  if (!sorted(rs, by_score)) { fails = fails + 1; }\n"
  "  var s = words(60);\n"
  "  var total = count(s, \"alpha\") + count(s, \"beta\") + count(s, \"gamma\") +\n"
  "              count(s, \"delta\") + count(s, \"omega\");\n"
  "  if (total != 60) { fails = fails + 1; }\n"
  "  var u = upper(substr(s, 0, 40));\n"
  "  if (count(u, \"A\") != count(substr(s, 0, 40), \"a\")) { fails = fails + 1; }\n"
  "  sum = (sum * 31 + f + a[0] + a[len(a) - 1] * 7 + rs[0].id + count(s, \"-1\") + len(u)) % 1000003;\n"
  "  if (r % 8 == 0) { print(\"round \", r, \": fib \", f, \" first \", rs[0].name, \" \", u); }\n"
  "}\n"
  "def main(rounds) {\n"
  "  seed = 7; sum = 0; fails = 0; var r = 0;\n"
  "  while (r < rounds) { round(r); r = r + 1; }\n"
  "  print(\"checksum \", sum, \" failures \", fails);\n"
  "  return fails;\n"
  "}\n";

int main(int argc, char **argv)
{
  static const struct { const char *name; Value (*fn)(Value *, int); } natives[] = {
    {"len", nat_len}, {"push", nat_push}, {"find", nat_find},
    {"substr", nat_substr}, {"chr", nat_chr}, {"print", nat_print}};
  long rounds = argc > 1 ? atol(argv[1]) : 20;
  Fun *entry;
  Value fails;
  size_t i;
  globals = tab_new();
  for (i = 0; i < sizeof natives / sizeof natives[0]; i++) {
    Value v;
    v.tag = T_NAT;
    v.u.native = natives[i].fn;
    tab_set(globals, str_new(natives[i].name, (int32_t)strlen(natives[i].name)), v);
  }
  compile(script);
  /* The entry: main(rounds), as bytecode of its own. */
  cf = entry = fun_new(str_new("entry", 5));
  tab_set(globals, entry->name, mk_obj(T_FUN, entry));
  emit16(OP_GETG, constant(mk_obj(T_STR, str_new("main", 4))));
  emit16(OP_CONST, constant(mk_int((int32_t)rounds)));
  emit(OP_CALL);
  emit(1);
  emit(OP_RET);
  gc_enabled = 1;
  fails = run(entry);
  printf("bytecodes %ld, collections %ld\n", executed, collections);
  printf("%s\n", fails.tag == T_INT && fails.u.i == 0 ? "ok" : "FAILED");
  return fails.tag == T_INT && fails.u.i == 0 ? 0 : 1;
}

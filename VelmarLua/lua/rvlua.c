/*
** Engine services on top of the interpreter's internals (see rvlua.h).
*/

#define LUA_CORE

#include "lua.h"

#include "lapi.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lundump.h"

#include "rvlua.h"


/* Only a Lua function's prototype can be dumped. Any other value, a C function included, returns 1
   without calling the writer. The value stays on the stack either way. */
int rvlua_dump (lua_State *L, lua_Writer writer, void *data, int strip) {
  int status;
  TValue *o;
  lua_lock(L);
  api_checknelems(L, 1);
  o = L->top - 1;
  if (isLfunction(o))
    status = luaU_dump(L, getproto(o), writer, data, strip);
  else
    status = 1;
  lua_unlock(L);
  return status;
}


void *rvlua_getrunner (lua_State *L) {
  return L->runner;
}


void rvlua_setrunner (lua_State *L, void *runner) {
  L->runner = runner;
}


/* ---- chunk walk ---- */

#define WALK_HEADER_SIZE 18
/* Caps how deeply prototypes may nest, so a chunk claiming deeper nesting fails the walk instead
   of recursing without bound. */
#define WALK_MAX_DEPTH   200

/* Cursor over p[0..n). pos only moves forward. nint, nsizet and nnumber are byte widths taken from
   the header and used for every later read. */
typedef struct Walk {
  unsigned char *p;
  size_t n;
  size_t pos;
  size_t nint;
  size_t nsizet;
  size_t nnumber;
  rvlua_InstructionVisitor visit;
  void *ud;
} Walk;


static int walk_need (const Walk *w, unsigned long long k) {
  /* Compares k against the bytes left rather than adding k to pos, so a huge k cannot wrap around
     and pass the check. */
  return k <= (unsigned long long)(w->n - w->pos);
}


/* Assembles size bytes, least significant first. When fewer than size bytes remain it reads
   nothing and returns 0. */
static int walk_read (Walk *w, size_t size, unsigned long long *v) {
  size_t i;
  if (!walk_need(w, size)) return 0;
  *v = 0;
  for (i = 0; i < size; i++)
    *v |= (unsigned long long)w->p[w->pos + i] << (8 * i);
  w->pos += size;
  return 1;
}


static int walk_int (Walk *w, unsigned long long *v) {
  /* With nint fixed at 4, a value above 0x7FFFFFFF has its top bit set, which is a negative int,
     so it is refused. */
  return walk_read(w, w->nint, v) && *v <= 0x7FFFFFFFu;
}


static int walk_skip (Walk *w, unsigned long long k) {
  if (!walk_need(w, k)) return 0;
  w->pos += (size_t)k;
  return 1;
}


/* A string is a size_t length followed by that many bytes. A zero length skips nothing. */
static int walk_string (Walk *w) {
  unsigned long long size = 0;
  return walk_read(w, w->nsizet, &size) && walk_skip(w, size);
}


static int walk_body (Walk *w, int depth);


static int walk_function (Walk *w, int depth) {
  unsigned long long line = 0, last = 0;
  /* Line defined, last line, then three single bytes (parameter count, vararg flag, stack size)
     precede the body. */
  if (!walk_int(w, &line) || !walk_int(w, &last) || !walk_skip(w, 3))
    return 0;
  return walk_body(w, depth);
}


/* Everything after the first five fields of a function. */
static int walk_body (Walk *w, int depth) {
  unsigned long long n = 0, i;
  if (depth > WALK_MAX_DEPTH) return 0;
  /* n is at most 0x7FFFFFFF, so n * 4 cannot overflow; 3 instructions, for example, need 12 bytes. */
  if (!walk_int(w, &n) || !walk_need(w, n * 4)) return 0;
  for (i = 0; i < n; i++) {
    /* The opcode is the low six bits of the instruction's first byte. A value at or past
       NUM_OPCODES ends the walk before the visitor sees it. */
    if ((w->p[w->pos] & 0x3F) >= NUM_OPCODES) return 0;
    if (w->visit) w->visit(w->ud, w->p + w->pos);
    w->pos += 4;
  }
  if (!walk_int(w, &n)) return 0;
  for (i = 0; i < n; i++) {
    int t;
    if (!walk_need(w, 1)) return 0;
    /* Each constant is a type byte and then a payload: nothing for nil, one byte for a boolean,
       nnumber bytes for a number, a string for a string. Any other type byte fails the walk. */
    t = w->p[w->pos++];
    if (t == LUA_TNIL) continue;
    if (t == LUA_TBOOLEAN && walk_skip(w, 1)) continue;
    if (t == LUA_TNUMBER && walk_skip(w, w->nnumber)) continue;
    if (t == LUA_TSTRING && walk_string(w)) continue;
    return 0;
  }
  if (!walk_int(w, &n)) return 0;
  for (i = 0; i < n; i++)
    if (!walk_function(w, depth + 1)) return 0;
  if (!walk_int(w, &n) || !walk_skip(w, n * 2)) return 0; /* upvalues */
  if (!walk_string(w) || !walk_int(w, &n) || !walk_skip(w, n * w->nint))
    return 0; /* source, line info */
  if (!walk_int(w, &n)) return 0;
  for (i = 0; i < n; i++) { /* local variables */
    unsigned long long v = 0;
    /* Each local variable is its name followed by two ints, its start and end pc. */
    if (!walk_string(w) || !walk_int(w, &v) || !walk_int(w, &v)) return 0;
  }
  if (!walk_int(w, &n)) return 0;
  for (i = 0; i < n; i++) /* upvalue names */
    if (!walk_string(w)) return 0;
  return 1;
}


int rvlua_walkchunk (unsigned char *chunk, size_t size,
                     rvlua_InstructionVisitor visit, void *ud) {
  Walk w;
  unsigned long long line = 0, last = 0;
  if (size < WALK_HEADER_SIZE) return 0;
  w.p = chunk;
  w.n = size;
  /* Header bytes 7 to 10 give the sizes of int, size_t, instruction and number. Only the widths
     the walk can read are accepted. */
  w.nint = chunk[7];
  w.nsizet = chunk[8];
  w.nnumber = chunk[10];
  w.visit = visit;
  w.ud = ud;
  if (w.nint != 4 || (w.nsizet != 4 && w.nsizet != 8) || chunk[9] != 4 ||
      w.nnumber != 8)
    return 0;
  w.pos = WALK_HEADER_SIZE;
  /* the main function: defined at line 0, no parameters, vararg */
  if (!walk_int(&w, &line) || !walk_int(&w, &last) || line != 0 || last != 0)
    return 0;
  if (!walk_need(&w, 3) || chunk[w.pos] != 0 || chunk[w.pos + 1] != 1)
    return 0;
  w.pos += 3;
  /* Bytes left after the main function also fail the walk. */
  return walk_body(&w, 0) && w.pos == w.n;
}


int rvlua_checkchunk (const unsigned char *chunk, size_t size) {
  /* without a visitor nothing is written */
  return rvlua_walkchunk((unsigned char *)chunk, size, NULL, NULL);
}

/*
** What the engine needs of the interpreter beyond the Lua API: dumping a
** chunk with or without its debug information, and the executor slot that
** every state and thread carries.
*/
#ifndef RVLUA_H
#define RVLUA_H

#ifdef __cplusplus
extern "C" {
#endif

#include <stddef.h>

#include "lua.h"

/*
** Dumps the Lua function on top of the stack (left there) as a binary chunk
** through 'writer'. With 'strip' non-zero the line numbers, local and upvalue
** names and the source name are left out. Returns 0, the writer's first
** non-zero status, or 1 when the value on top is not a Lua function.
*/
int rvlua_dump (lua_State *L, lua_Writer writer, void *data, int strip);

/* The executor that runs 'L' (null in a new state or thread). */
void *rvlua_getrunner (lua_State *L);
void rvlua_setrunner (lua_State *L, void *runner);

/*
** Walks a binary chunk of a main function the way the loader reads it,
** without building anything, and checks what the loader trusts: the sizes in
** the header (4-byte int and instruction, 4- or 8-byte size_t, 8-byte
** number), every opcode, every length, and that the chunk ends where its
** main function does. Code unscrambled with another key keeps its header but
** not its body; such code fails the walk. 'visit', when given, gets each
** instruction (4 bytes, in place) after its check and may change it.
** Returns 1 when the chunk walks to its end, else 0.
*/
typedef void (*rvlua_InstructionVisitor)(void *ud, unsigned char *instruction);
int rvlua_walkchunk (unsigned char *chunk, size_t size, rvlua_InstructionVisitor visit, void *ud);
/* The same walk for a chunk that is only read. */
int rvlua_checkchunk (const unsigned char *chunk, size_t size);

#ifdef __cplusplus
}
#endif

#endif

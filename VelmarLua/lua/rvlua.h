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

#include "lua.h"

/*
** Dumps the Lua function on top of the stack (left there) as a binary chunk
** through 'writer'. With 'strip' non-zero the line numbers, local and upvalue
** names and the source name are left out. Returns 0, the writer's first
** non-zero status, or 1 when the value on top is not a Lua function.
*/
int rvlua_dump(lua_State *L, lua_Writer writer, void *data, int strip);

/* The executor that runs 'L' (null in a new state or thread). */
void *rvlua_getrunner(lua_State *L);
void rvlua_setrunner(lua_State *L, void *runner);

#ifdef __cplusplus
}
#endif

#endif

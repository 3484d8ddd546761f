// Message types and result codes shared by the messaging layer, the engine
// and the editor.
#ifndef COMMON_MSGDEFINE_H
#define COMMON_MSGDEFINE_H

namespace Common {

enum MSG_TYPE
{
    MSG_TYPE_REGISTER = 1,
    MSG_TYPE_UNREGISTER = 2,
    MSG_TYPE_RUN_MACRO = 3,
    MSG_TYPE_ADD_MACRO = 4,
    MSG_TYPE_DEL_MACRO = 5,
    MSG_TYPE_STOP_MACRO = 6,
    MSG_TYPE_PAUSE_MACRO = 7,
    MSG_TYPE_IS_MACRO_RUNNING = 8,
    MSG_TYPE_COMPILE_MACRO = 9,
    MSG_TYPE_CONTINUE_MACRO = 12,
    MSG_TYPE_STOP_ALL_MACRO = 13,
    MSG_TYPE_SHOW_SETUP_WINDOW = 14,
    MSG_TYPE_STATUS_UPDATE = 16,
    MSG_TYPE_TIPS_UPDATE = 17,
    MSG_TYPE_SAVE_OR_RESTORE_FORMIX_ATTR = 19,
    MSG_TYPE_SET_MACRO = 20,
    MSG_TYPE_FLIP_MACRO_STATE = 21,
    MSG_TYPE_MAKE_ENCRYPT_MACRO = 22,
    MSG_TYPE_SET_BEEP = 23,
    MSG_TYPE_DEBUG_MACRO = 100,
    MSG_TYPE_STEP_INTO = 101,
    MSG_TYPE_STEP_OVER = 102,
    MSG_TYPE_ALTER_WATCH_VAR = 105,
    MSG_TYPE_ALTER_BREAKPOINT = 106,
    MSG_TYPE_RESET_BREAKPOINT = 107,
    MSG_TYPE_TRACE_PRINT = 108,
    MSG_TYPE_PAUSED_POS_UPDATE = 109,
    MSG_TYPE_UPDATE_RECORD_ORDER = 112,
};

// One number space: the messaging layer's own results, the engine's reply
// results and its error-notice codes.
enum ERROR_CODE
{
    ERROR_CODE_SUCCESS = 0,
    ERROR_CODE_NO_CONNECTION = 12,       // the destination is not a connection
    ERROR_CODE_OPEN_SERVER_FAILED = 13,  // a client could not open its server's queue
    ERROR_CODE_SYNC_TIMEOUT = 14,        // no reply within the call's time bound
    ERROR_CODE_SEND_FAILED = 15,         // a queue send failed or timed out
    ERROR_CODE_ADD_CONNECTION_FAILED = 16,
    ERROR_CODE_PARSE_FAILED = 17,
    ERROR_CODE_VERSION_MISMATCH = 19,
    ERROR_CODE_COMPILE_FAILED = 23,
    ERROR_CODE_ADD_MACRO_FAILED = 24,
    ERROR_CODE_RUN_MACRO_FAILED = 25,
};

}  // namespace Common

#endif

// The service's and start-up's log texts, GBK-coded as the engine's log
// readers expect; each line's comment shows the text.
#ifndef RVSERVER_SERVICETEXT_H
#define RVSERVER_SERVICETEXT_H

// 禁止进程重复启动[ProductID = %u]
#define TXT_DUPLICATE_START "\xbd\xfb\xd6\xb9\xbd\xf8\xb3\xcc\xd6\xd8\xb8\xb4\xc6\xf4\xb6\xaf[ProductID = %u]"
// 协议版本<PROTOCOL_VER>: %03d\n引擎类型<PRODUCT_ID>: %03d
#define TXT_VERSION_INFO "\xd0\xad\xd2\xe9\xb0\xe6\xb1\xbe<PROTOCOL_VER>: %03d\n\xd2\xfd\xc7\xe6\xc0\xe0\xd0\xcd<PRODUCT_ID>: %03d"
// 初始化执行库失败！
#define TXT_INIT_FAILED "\xb3\xf5\xca\xbc\xbb\xaf\xd6\xb4\xd0\xd0\xbf\xe2\xca\xa7\xb0\xdc\xa3\xa1"
// 引擎开始运行
#define TXT_ENGINE_BEGIN "\xd2\xfd\xc7\xe6\xbf\xaa\xca\xbc\xd4\xcb\xd0\xd0"
// 引擎结束运行
#define TXT_ENGINE_END "\xd2\xfd\xc7\xe6\xbd\xe1\xca\xf8\xd4\xcb\xd0\xd0"
// 注册消息:\nMsgName: %s
#define TXT_REGISTER "\xd7\xa2\xb2\xe1\xcf\xfb\xcf\xa2:\nMsgName: %s"
// 注销消息:\nSourceID: %lu
#define TXT_UNREGISTER "\xd7\xa2\xcf\xfa\xcf\xfb\xcf\xa2:\nSourceID: %lu"
// 开始运行脚本:\nMacroID: %s\nSourceID: %lu
#define TXT_RUN_MACRO "\xbf\xaa\xca\xbc\xd4\xcb\xd0\xd0\xbd\xc5\xb1\xbe:\nMacroID: %s\nSourceID: %lu"
// 添加脚本消息:\nFileName: %s\nShmName: %s\nMergePart: %s\nScriptEntryLine: %d\nType: %d
#define TXT_ADD_MACRO "\xcc\xed\xbc\xd3\xbd\xc5\xb1\xbe\xcf\xfb\xcf\xa2:\nFileName: %s\nShmName: %s\nMergePart: %s\nScriptEntryLine: %d\nType: %d"
// 移除脚本消息:\nMacroID: %s
#define TXT_DEL_MACRO "\xd2\xc6\xb3\xfd\xbd\xc5\xb1\xbe\xcf\xfb\xcf\xa2:\nMacroID: %s"
// 停止脚本运行:\nMacroID: %s
#define TXT_STOP_MACRO "\xcd\xa3\xd6\xb9\xbd\xc5\xb1\xbe\xd4\xcb\xd0\xd0:\nMacroID: %s"
// 暂停脚本运行:\nMacroID: %s
#define TXT_PAUSE_MACRO "\xd4\xdd\xcd\xa3\xbd\xc5\xb1\xbe\xd4\xcb\xd0\xd0:\nMacroID: %s"
// 检测脚本是否运行:\nMacroID: %s
#define TXT_IS_RUNNING "\xbc\xec\xb2\xe2\xbd\xc5\xb1\xbe\xca\xc7\xb7\xf1\xd4\xcb\xd0\xd0:\nMacroID: %s"
// 编译脚本:\nFileMacro: %s
#define TXT_COMPILE_MACRO "\xb1\xe0\xd2\xeb\xbd\xc5\xb1\xbe:\nFileMacro: %s"
// 继续脚本运行:\nMacroID: %s
#define TXT_CONTINUE_MACRO "\xbc\xcc\xd0\xf8\xbd\xc5\xb1\xbe\xd4\xcb\xd0\xd0:\nMacroID: %s"
// 停止所有脚本运行消息:\nIncludeFormixThreads: %d
#define TXT_STOP_ALL "\xcd\xa3\xd6\xb9\xcb\xf9\xd3\xd0\xbd\xc5\xb1\xbe\xd4\xcb\xd0\xd0\xcf\xfb\xcf\xa2:\nIncludeFormixThreads: %d"
// 显示脚本属性窗口:\nHWND: %ld\nLeft: %ld\nTop: %ld\nRight: %ld\nBottom: %ld\nMacroID: %s
#define TXT_SHOW_SETUP "\xcf\xd4\xca\xbe\xbd\xc5\xb1\xbe\xca\xf4\xd0\xd4\xb4\xb0\xbf\xda:\nHWND: %ld\nLeft: %ld\nTop: %ld\nRight: %ld\nBottom: %ld\nMacroID: %s"
// 保存恢复Formix属性设置消息:\nMacroID: %s\nIsSave: %d
#define TXT_FORMIX_ATTR "\xb1\xa3\xb4\xe6\xbb\xd6\xb8\xb4" \
                        "Formix\xca\xf4\xd0\xd4\xc9\xe8\xd6\xc3\xcf\xfb\xcf\xa2:\nMacroID: %s\nIsSave: %d"
// 设置脚本消息:\nMacroID: %s
#define TXT_SET_MACRO "\xc9\xe8\xd6\xc3\xbd\xc5\xb1\xbe\xcf\xfb\xcf\xa2:\nMacroID: %s"
// 翻转脚本状态:\nMacroID: %s
#define TXT_FLIP_MACRO "\xb7\xad\xd7\xaa\xbd\xc5\xb1\xbe\xd7\xb4\xcc\xac:\nMacroID: %s"
// 制作加密脚本消息:\nMacroID: %s\nEncryptType %d
#define TXT_MAKE_ENCRYPT "\xd6\xc6\xd7\xf7\xbc\xd3\xc3\xdc\xbd\xc5\xb1\xbe\xcf\xfb\xcf\xa2:\nMacroID: %s\nEncryptType %d"
// 处理设置提示音消息: %d
#define TXT_SET_BEEP "\xb4\xa6\xc0\xed\xc9\xe8\xd6\xc3\xcc\xe1\xca\xbe\xd2\xf4\xcf\xfb\xcf\xa2: %d"
// 开始调试脚本:\nMacroID: %s\nSourceID: %lu
#define TXT_DEBUG_MACRO "\xbf\xaa\xca\xbc\xb5\xf7\xca\xd4\xbd\xc5\xb1\xbe:\nMacroID: %s\nSourceID: %lu"
// 单步执行消息:\nMacroID: %s
#define TXT_STEP_INTO "\xb5\xa5\xb2\xbd\xd6\xb4\xd0\xd0\xcf\xfb\xcf\xa2:\nMacroID: %s"
// 步过执行消息:\nMacroID: %s
#define TXT_STEP_OVER "\xb2\xbd\xb9\xfd\xd6\xb4\xd0\xd0\xcf\xfb\xcf\xa2:\nMacroID: %s"
// 修改监控变量消息:\nMacroID: %s\nVarName: %s\nIsAdd: %d
#define TXT_ALTER_WATCH "\xd0\xde\xb8\xc4\xbc\xe0\xbf\xd8\xb1\xe4\xc1\xbf\xcf\xfb\xcf\xa2:\nMacroID: %s\nVarName: %s\nIsAdd: %d"
// 修改断点消息:\nMacroID: %s\nLineNum: %u\nIsAdd: %d
#define TXT_ALTER_BREAKPOINT "\xd0\xde\xb8\xc4\xb6\xcf\xb5\xe3\xcf\xfb\xcf\xa2:\nMacroID: %s\nLineNum: %u\nIsAdd: %d"
// 重设断点消息:\nMacroID: %s
#define TXT_RESET_BREAKPOINT "\xd6\xd8\xc9\xe8\xb6\xcf\xb5\xe3\xcf\xfb\xcf\xa2:\nMacroID: %s"
// 更新轨迹记录标志消息:\nIsRecordOrder: %d
#define TXT_RECORD_ORDER "\xb8\xfc\xd0\xc2\xb9\xec\xbc\xa3\xbc\xc7\xc2\xbc\xb1\xea\xd6\xbe\xcf\xfb\xcf\xa2:\nIsRecordOrder: %d"

#endif

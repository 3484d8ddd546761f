// Event services in the shape of the CoreGraphics calls that the input
// synthesis makes: one event source, keyboard, mouse and Unicode events, the
// pointer position read from an empty event, the click-state field, posting.
// Posted events go to the backend chosen once at start (CEmuBackend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SEmuPoint
{
    double x;
    double y;
};

// Event types, numbered as the system's own.
enum EMU_EVENT_TYPE : uint32_t
{
    EMU_EVENT_NULL = 0,
    EMU_EVENT_LEFT_MOUSE_DOWN = 1,
    EMU_EVENT_LEFT_MOUSE_UP = 2,
    EMU_EVENT_RIGHT_MOUSE_DOWN = 3,
    EMU_EVENT_RIGHT_MOUSE_UP = 4,
    EMU_EVENT_MOUSE_MOVED = 5,
    EMU_EVENT_KEY_DOWN = 10,
    EMU_EVENT_KEY_UP = 11,
    EMU_EVENT_OTHER_MOUSE_DOWN = 25,
    EMU_EVENT_OTHER_MOUSE_UP = 26,
};

enum EMU_MOUSE_BUTTON : uint32_t
{
    EMU_MOUSE_BUTTON_LEFT = 0,
    EMU_MOUSE_BUTTON_RIGHT = 1,
    EMU_MOUSE_BUTTON_CENTER = 2,
};

enum EMU_EVENT_FIELD : uint32_t
{
    EMU_FIELD_MOUSE_CLICK_STATE = 1,
};

enum EMU_SOURCE_STATE : int32_t
{
    EMU_SOURCE_STATE_HID_SYSTEM = 1,
};

enum EMU_EVENT_TAP : uint32_t
{
    EMU_HID_EVENT_TAP = 0,
};

// One event. Keyboard events carry a virtual key code and, when set, the
// characters to type in place of the key.
struct SEmuEvent
{
    EMU_EVENT_TYPE eType = EMU_EVENT_NULL;
    SEmuPoint location = {0.0, 0.0};
    uint16_t nKeyCode = 0;
    EMU_MOUSE_BUTTON eButton = EMU_MOUSE_BUTTON_LEFT;
    int64_t nClickState = 0;
    std::u32string strUnicode;
};

struct SEmuEventSource
{
    EMU_SOURCE_STATE eState;
};

typedef SEmuEventSource* EmuEventSourceRef;
typedef SEmuEvent* EmuEventRef;

EmuEventSourceRef EmuEventSourceCreate(EMU_SOURCE_STATE eState);

// Every Create returns null when no event could be made.
EmuEventRef EmuEventCreate(EmuEventSourceRef pSource);
EmuEventRef EmuEventCreateKeyboardEvent(EmuEventSourceRef pSource, uint16_t nKeyCode, bool bKeyDown);
EmuEventRef EmuEventCreateMouseEvent(EmuEventSourceRef pSource, EMU_EVENT_TYPE eType, SEmuPoint pos,
                                     EMU_MOUSE_BUTTON eButton);

void EmuEventKeyboardSetUnicodeString(EmuEventRef pEvent, size_t nLength, const char32_t* pChars);
SEmuPoint EmuEventGetLocation(EmuEventRef pEvent);
EMU_EVENT_TYPE EmuEventGetType(EmuEventRef pEvent);
void EmuEventSetType(EmuEventRef pEvent, EMU_EVENT_TYPE eType);
void EmuEventSetIntegerValueField(EmuEventRef pEvent, EMU_EVENT_FIELD eField, int64_t nValue);
int64_t EmuEventGetIntegerValueField(EmuEventRef pEvent, EMU_EVENT_FIELD eField);
void EmuEventPost(EMU_EVENT_TAP eTap, EmuEventRef pEvent);
// Tells the backend the characters that the calling thread is about to post
// as text, so that it can prepare keys for several at once.
void EmuEventAnnounceUnicode(EmuEventSourceRef pSource, const std::u32string& strChars);
void EmuRelease(EmuEventRef pEvent);

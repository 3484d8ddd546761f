#include "RunHolds.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace {

// A key by its virtual key code, or a mouse button.
typedef std::pair<bool, uint32_t> Control;  // (is a button, code)

thread_local unsigned long t_nRun = 0;
std::mutex g_mtxHolds;
// The runs that pressed each control since it last went up.
std::map<Control, std::set<unsigned long>>& Holds()
{
    static auto* s_pHolds = new std::map<Control, std::set<unsigned long>>;
    return *s_pHolds;
}

// The control an event presses or releases; false for other events, text
// included (its keys go up within the same command).
bool ControlOf(const SEmuEvent& event, Control& control, bool& bDown)
{
    switch (event.eType)
    {
    case EMU_EVENT_KEY_DOWN:
    case EMU_EVENT_KEY_UP:
        if (!event.strUnicode.empty())
            return false;
        control = Control(false, event.nKeyCode);
        bDown = event.eType == EMU_EVENT_KEY_DOWN;
        return true;
    case EMU_EVENT_LEFT_MOUSE_DOWN:
    case EMU_EVENT_LEFT_MOUSE_UP:
        control = Control(true, EMU_MOUSE_BUTTON_LEFT);
        bDown = event.eType == EMU_EVENT_LEFT_MOUSE_DOWN;
        return true;
    case EMU_EVENT_RIGHT_MOUSE_DOWN:
    case EMU_EVENT_RIGHT_MOUSE_UP:
        control = Control(true, EMU_MOUSE_BUTTON_RIGHT);
        bDown = event.eType == EMU_EVENT_RIGHT_MOUSE_DOWN;
        return true;
    case EMU_EVENT_OTHER_MOUSE_DOWN:
    case EMU_EVENT_OTHER_MOUSE_UP:
        control = Control(true, event.eButton);
        bDown = event.eType == EMU_EVENT_OTHER_MOUSE_DOWN;
        return true;
    default:
        return false;
    }
}

SEmuEvent ReleaseOf(const Control& control)
{
    SEmuEvent event;
    if (!control.first)
    {
        event.eType = EMU_EVENT_KEY_UP;
        event.nKeyCode = static_cast<uint16_t>(control.second);
        return event;
    }
    event.eButton = static_cast<EMU_MOUSE_BUTTON>(control.second);
    event.eType = event.eButton == EMU_MOUSE_BUTTON_LEFT    ? EMU_EVENT_LEFT_MOUSE_UP
                  : event.eButton == EMU_MOUSE_BUTTON_RIGHT ? EMU_EVENT_RIGHT_MOUSE_UP
                                                            : EMU_EVENT_OTHER_MOUSE_UP;
    event.nClickState = 1;
    return event;
}

}  // namespace

namespace RunHolds {

void SetThreadRun(unsigned long nRun)
{
    t_nRun = nRun;
}

void Note(const SEmuEvent& event)
{
    Control control;
    bool bDown = false;
    if (!ControlOf(event, control, bDown))
        return;
    std::lock_guard<std::mutex> lock(g_mtxHolds);
    if (bDown)
        Holds()[control].insert(t_nRun);
    else
        Holds().erase(control);
}

std::vector<SEmuEvent> Take(unsigned long nRun)
{
    std::vector<SEmuEvent> releases;
    std::lock_guard<std::mutex> lock(g_mtxHolds);
    auto& holds = Holds();
    for (auto it = holds.begin(); it != holds.end();)
    {
        if (it->second.erase(nRun) == 0)
        {
            ++it;
            continue;
        }
        if (!it->second.empty())
        {
            ++it;
            continue;
        }
        releases.push_back(ReleaseOf(it->first));
        it = holds.erase(it);
    }
    return releases;
}

}  // namespace RunHolds

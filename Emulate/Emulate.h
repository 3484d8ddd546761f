// Keyboard and mouse synthesis for the script commands.
#pragma once

#include <string>

// Input action codes: keys 0 press, 1 down, 2 up; mouse 3 left click,
// 4 right click, 5 middle click, 6 left double click, 7 left down, 8 left up,
// 9 right down, 10 right up.
enum EMULATE_ACTION : unsigned short
{
    EMULATE_ACTION_KEY_PRESS = 0,
    EMULATE_ACTION_KEY_DOWN = 1,
    EMULATE_ACTION_KEY_UP = 2,
    EMULATE_ACTION_LEFT_CLICK = 3,
    EMULATE_ACTION_RIGHT_CLICK = 4,
    EMULATE_ACTION_MIDDLE_CLICK = 5,
    EMULATE_ACTION_LEFT_DOUBLE_CLICK = 6,
    EMULATE_ACTION_LEFT_DOWN = 7,
    EMULATE_ACTION_LEFT_UP = 8,
    EMULATE_ACTION_RIGHT_DOWN = 9,
    EMULATE_ACTION_RIGHT_UP = 10,
};

class CEmulate
{
public:
    CEmulate() {}

    virtual void EmulateKey(unsigned short nAction, unsigned short nKeyCode) = 0;
    virtual void EmulateInputString(std::string strText) = 0;
    virtual void EmulateMouseClick(unsigned short nAction) = 0;
    virtual void EmulateMouseMove(int x, int y) = 0;
    virtual void EmulateMouseMoveRelative(int dx, int dy) = 0;

protected:
    ~CEmulate() {}
};

class CEmulateNormal : public CEmulate
{
public:
    void EmulateKey(unsigned short nAction, unsigned short nKeyCode) override;
    void EmulateInputString(std::string strText) override;
    void EmulateMouseClick(unsigned short nAction) override;
    void EmulateMouseMove(int x, int y) override;
    void EmulateMouseMoveRelative(int dx, int dy) override;
};

class CEmulateFactory
{
public:
    enum SIMULATION_TYPE
    {
        SIMULATION_TYPE_NORMAL = 0,
    };

    static CEmulate* GetInstance(SIMULATION_TYPE eSimulationType);
};

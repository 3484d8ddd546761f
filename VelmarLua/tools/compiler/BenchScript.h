// The compiler benches' generated script: every statement form of the
// language, ten lines per block.
#pragma once

#include <string>

// Ten lines per block; every statement form of the language appears.
inline std::string GenerateBenchScript(int nLines)
{
    std::string s;
    int nLine = 0;
    int nBlock = 0;
    // Only whole ten-line blocks are written, so nLines is rounded down: 25 gives two blocks (20
    // lines), and anything under 10 gives an empty script.
    while (nLine + 10 <= nLines)
    {
        // n is the block number before the increment, and the switch uses the incremented count.
        // Block 0 therefore takes case 1, and the cases run 1, 2, 3, 4 (default), 0, and repeat. n
        // keeps every name unique across blocks.
        std::string n = std::to_string(nBlock++);
        // clang-format off
        switch (nBlock % 5)
        {
        case 0:
            // The doubled backslash in the C++ literal puts a single backslash into the script
            // text.
            s += "Sub Work" + n + "(a, b)\n"
                 "  Dim t" + n + " = a * b + (a - b) \\ 3\n"
                 "  If t" + n + " > 10 And Not a = b Then\n"
                 "    KeyPress \"A\", 1\n"
                 "  ElseIf t" + n + " < 0 Then\n"
                 "    MoveTo a, b\n"
                 "  Else\n"
                 "    TracePrint \"t=\", t" + n + ", a & b\n"
                 "  End If\n"
                 "End Sub\n";
            break;
        case 1:
            s += "Function Calc" + n + "(x)\n"
                 "  Dim i" + n + "\n"
                 "  For i" + n + " = 1 To x Step 2\n"
                 "    Calc" + n + " = Calc" + n + " + i" + n + " Mod 7\n"
                 "    If i" + n + " > 100 Then Exit For\n"
                 "  Next\n"
                 "  Do While x > 0\n"
                 "    x = x - 1\n"
                 "  Loop\n"
                 "End Function\n";
            break;
        case 2:
            // Each doubled \"\" puts two quote characters inside the script's string literal.
            s += "Sub Arr" + n + "\n"
                 "  Dim v(3, 4), w = {1, 2: \"two\", 3.5}\n"
                 "  v(1, 2) = w[1] + &H1F\n"
                 "  Select Case v(1, 2)\n"
                 "    Case 1, 2, 3\n"
                 "      Delay 10\n"
                 "    Case Else\n"
                 "      SayString \"hello \"\"world\"\"\"\n"
                 "  End Select\n"
                 "End Sub\n";
            break;
        case 3:
            // This block stands outside any Sub or Function, so the script also has top-level
            // statements.
            s += "Dim c" + n + " = 0\n"
                 "While c" + n + " < 5\n"
                 "  c" + n + " = c" + n + " + 1\n"
                 "  LeftClick 1\n"
                 "Wend\n"
                 "Do\n"
                 "  c" + n + " = c" + n + " - 1\n"
                 "Loop Until c" + n + " <= 0\n"
                 "Rem L" + n + "\n"
                 "Randomize\n";
            break;
        default:
            s += "Dim d" + n + " = 1 < 2 < 3\n"
                 "If d" + n + " Then\n"
                 "  KeyDown 65, 1\n"
                 "  KeyUp 65, 1\n"
                 "End If\n"
                 "For Each k, e In {1, 2}\n"
                 "  MoveR -k, +e\n"
                 "Next\n"
                 "RightClick 1\n"
                 "MessageBox \"done\"\n";
            break;
        }
        // clang-format on
        nLine += 10;
    }
    // Returns 10 * (nLines / 10) lines, each ending in a newline.
    return s;
}

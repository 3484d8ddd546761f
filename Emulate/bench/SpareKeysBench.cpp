// Typing speed of characters that no key types, and of plain ASCII, under
// an Xvfb of its own, read back by a window of its own that translates every
// key event it receives. The reference is the former way of borrowing: at
// most 8 keycodes, one mapping per character, measured in the same run.
// Given the bench of another build, it runs that too, after its own, and
// sets the keyboard-map changes and speed of the batched text, and the
// speed of ASCII, side by side.
//
//   emulate_spare_keys_bench [characters [REFERENCE_BENCH]]   (default 500)
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "XTestBackend.h"
#include "XvfbServer.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct SResult
{
    double dCharsPerSecond = 0.0;
    size_t nArrived = 0;
    size_t nWrong = 0;
    size_t nSpares = 0;
    size_t nMapChanges = 0;  // keyboard-map changes the receiver saw
};

unsigned long KeysymOf(char32_t c)
{
    return (c >= 0x20 && c <= 0x7E) ? c : (0x01000000UL | c);
}

SResult Type(const std::string& strDisplay, CTestWindow& window, size_t nMaxSpares, bool bAnnounce,
             const std::u32string& text)
{
    SResult result;
    std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(strDisplay, nMaxSpares);
    if (!pBackend)
        return result;
    result.nSpares = pBackend->SpareCount();
    window.Clear();
    auto tStart = Clock::now();
    std::thread typist([&] {
        if (bAnnounce)
            pBackend->AnnounceText(text);
        for (char32_t c : text)
        {
            SEmuEvent ev;
            ev.strUnicode.assign(1, c);
            ev.eType = EMU_EVENT_KEY_DOWN;
            pBackend->Post(ev);
            ev.eType = EMU_EVENT_KEY_UP;
            pBackend->Post(ev);
        }
    });
    auto events = window.CollectUntil(
        [&](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= text.size(); }, 120000);
    double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
    typist.join();
    std::vector<unsigned long> got = CTestWindow::PressedWithoutShift(events);
    result.nArrived = got.size();
    for (size_t i = 0; i < text.size(); ++i)
        result.nWrong += i >= got.size() || got[i] != KeysymOf(text[i]);
    result.dCharsPerSecond = text.size() / dSeconds;
    result.nMapChanges = window.MappingNotifyCount();
    pBackend.reset();
    return result;
}

// The figures of the batched text in another build's bench output.
// The speed and map changes of the first line that starts with pszLabel
// after pszAfter in another build's output.
bool ParseLine(const std::string& strOutput, const char* pszAfter, const char* pszLabel, double& dCharsPerSecond,
               size_t& nMapChanges)
{
    size_t nFrom = strOutput.find(pszAfter);
    if (nFrom == std::string::npos)
        return false;
    const std::string strLabel = std::string("  ") + pszLabel;
    size_t nAt = strOutput.find("\n" + strLabel, nFrom);
    if (nAt == std::string::npos)
        return false;
    ++nAt;
    size_t nEnd = strOutput.find('\n', nAt);
    std::string strLine = strOutput.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
    size_t nChanges = strLine.find("map changes");
    size_t nSpeed = strLine.find("chars/s");
    if (nChanges == std::string::npos || nSpeed == std::string::npos)
        return false;
    dCharsPerSecond = std::strtod(strLine.c_str() + strLabel.size(), nullptr);
    nMapChanges = std::strtoul(strLine.c_str() + nChanges + std::strlen("map changes"), nullptr, 10);
    return true;
}

// Runs the reference bench; its standard output, or empty.
std::string RunReference(const std::string& strBench, size_t nChars)
{
    std::string strCommand = "'" + strBench + "' " + std::to_string(nChars) + " 2>/dev/null";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return std::string();
    std::string strOut;
    char szBuf[4096];
    size_t n = 0;
    while ((n = std::fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        strOut.append(szBuf, n);
    if (pclose(pPipe) == -1)
        return std::string();
    return strOut;
}

void Print(const char* pszWhat, const SResult& r)
{
    std::printf("  %-46s %8.1f chars/s  keycodes %2zu  map changes %4zu  arrived %zu  wrong %zu\n", pszWhat,
                r.dCharsPerSecond, r.nSpares, r.nMapChanges, r.nArrived, r.nWrong);
}

}  // namespace

int main(int argc, char** argv)
{
    size_t nChars = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    if (nChars == 0 || nChars > 20000 || argc > 3)
    {
        // the exit code tells the rest
        (void)std::fprintf(stderr, "usage: emulate_spare_keys_bench [characters 1..20000 [REFERENCE_BENCH]]\n");
        return 2;
    }
    XInitThreads();
    CXvfbServer server;
    if (!server.Start())
    {
        (void)std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    CTestWindow window;
    if (!window.Open(server.Display(), 0, 0, 400, 300))
    {
        (void)std::fprintf(stderr, "no window on %s\n", server.Display().c_str());
        return 1;
    }

    // Distinct CJK ideographs, a fresh range for each run.
    auto cjk = [&](char32_t first) {
        std::u32string text;
        for (size_t i = 0; i < nChars; ++i)
            text.push_back(first + static_cast<char32_t>(i));
        return text;
    };
    std::u32string ascii;
    const char* pszAscii = "the quick brown fox jumps over the lazy dog 0123456789 ";
    for (size_t i = 0; ascii.size() < 10 * nChars; ++i)
        ascii.push_back(static_cast<unsigned char>(pszAscii[i % 55]));

    std::printf("%zu distinct CJK characters, hold %lld ms per borrowed keycode\n", nChars,
                static_cast<long long>(CXTestBackend::SPARE_HOLD.count()));
    SResult old = Type(server.Display(), window, 8, false, cjk(0x4E00));
    SResult all = Type(server.Display(), window, SIZE_MAX, false, cjk(0x4E00 + 0x1000));
    SResult now = Type(server.Display(), window, SIZE_MAX, true, cjk(0x4E00 + 0x2000));
    Print("reference: 8 keycodes, one mapping per char", old);
    Print("every free keycode, one mapping per char", all);
    Print("project: every free keycode, batched", now);
    std::printf("  ratio project / reference: %.2f\n", now.dCharsPerSecond / old.dCharsPerSecond);

    std::printf("%zu ASCII characters\n", ascii.size());
    // The median of five runs each: ASCII takes milliseconds.
    auto median = [&](size_t nMaxSpares, bool bAnnounce) {
        std::vector<SResult> runs;
        for (int i = 0; i < 5; ++i)
            runs.push_back(Type(server.Display(), window, nMaxSpares, bAnnounce, ascii));
        std::sort(runs.begin(), runs.end(),
                  [](const SResult& a, const SResult& b) { return a.dCharsPerSecond < b.dCharsPerSecond; });
        return runs[2];
    };
    SResult asciiOld = median(8, false);
    SResult asciiNow = median(SIZE_MAX, true);
    Print("reference: 8 keycodes, one mapping per char", asciiOld);
    Print("project", asciiNow);
    std::printf("  ratio project / reference: %.2f\n", asciiNow.dCharsPerSecond / asciiOld.dCharsPerSecond);
    bool bOk = now.nWrong == 0 && asciiNow.nWrong == 0;
    if (argc > 2)
    {
        // Our figures are in before the other build starts.
        if (std::fflush(stdout) != 0)
            return 1;
        std::string strRef = RunReference(argv[2], nChars);
        double dRefSpeed = 0.0;
        size_t nRefChanges = 0;
        double dRefAscii = 0.0;
        size_t nRefAsciiChanges = 0;
        if (!ParseLine(strRef, "distinct CJK characters", "project: every free keycode, batched", dRefSpeed,
                       nRefChanges) ||
            !ParseLine(strRef, "ASCII characters", "project ", dRefAscii, nRefAsciiChanges) || dRefSpeed <= 0.0 ||
            dRefAscii <= 0.0)
        {
            (void)std::fprintf(stderr, "no figures from the reference bench %s\n", argv[2]);  // the exit code tells the rest
            return 1;
        }
        std::printf("reference build (%s), %zu distinct CJK characters batched:\n", argv[2], nChars);
        std::printf("  %-46s %8.1f chars/s  map changes %4zu\n", "reference build", dRefSpeed, nRefChanges);
        std::printf("  %-46s %8.1f chars/s  map changes %4zu\n", "this build", now.dCharsPerSecond, now.nMapChanges);
        std::printf("  ratio this / reference build: speed %.2f, map changes %.2f\n", now.dCharsPerSecond / dRefSpeed,
                    nRefChanges ? static_cast<double>(now.nMapChanges) / static_cast<double>(nRefChanges) : 0.0);
        std::printf("reference build, %zu ASCII characters:\n", ascii.size());
        std::printf("  %-46s %8.1f chars/s\n", "reference build", dRefAscii);
        std::printf("  %-46s %8.1f chars/s\n", "this build", asciiNow.dCharsPerSecond);
        std::printf("  ratio this / reference build: speed %.2f\n", asciiNow.dCharsPerSecond / dRefAscii);
    }
    return bOk ? 0 : 1;
}

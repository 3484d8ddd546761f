// The engine's test driver: connects to the engine of a host id, registers,
// carries out its steps in order, prints one line per reply and per notice,
// unregisters and exits.
#include "EngineClient.h"

#include "CheckedIo.h"
#include "DOVivoze.pb.h"
#include "MsgDefine.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The exit code of a client whose queue was found poisoned.
const int EXIT_POISONED = 6;

// Serializes output between the main thread and the notice listener, which runs on receive
// threads, so that their lines never interleave.
std::mutex g_mtxOut;
// Set once a line could not be written: the run then fails.
std::atomic<bool> g_bOutputFailed{false};

// Each line is written and flushed on its own. A failure only sets the flag, which turns a
// successful exit into code 5.
void PrintLine(const std::string& strLine)
{
    std::lock_guard<std::mutex> lock(g_mtxOut);
    const std::string strOut = strLine + "\n";
    if (!VoveDer::WriteTo(stdout, strOut.data(), strOut.size()) || !VoveDer::FlushStream(stdout))
        g_bOutputFailed = true;
}

void Usage()
{
    VoveDer::PrintTo(stderr, "%s",
                     "usage: rvclient [--host N] [--timeout MS] STEP...\n"
                     "steps: add PATH | addcode PATH | del ID | run ID | debug ID | break ID LINE,LINE...\n"
                     "       pause ID | continue ID | stop ID | flip ID | into ID | over ID | running ID\n"
                     "       stopall | compile PATH|ID | encrypt ID TYPE | wait STATUS | sleep MS\n"
                     "ID may be @ (the last added script) or @N (the N-th added script).\n"
                     "exit codes: 0 every step done; 2 a command line or step argument it does not take;\n"
                     "       3 not connected (no engine of the host id, or registration failed);\n"
                     "       4 no reply or awaited status within the time-out; 5 a line not written;\n"
                     "       6 the client's queue poisoned.\n");
}

bool ParseNumber(const std::string& s, unsigned long long nMax, unsigned long long& n)
{
    // Only digits are taken, so signs, spaces and an empty string are rejected. The 19-digit limit
    // keeps strtoull in range, because 9999999999999999999 is below 2^64; leading zeros pass, so
    // "007" is 7.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 19)
        return false;
    n = std::strtoull(s.c_str(), nullptr, 10);
    return n <= nMax;
}

struct SStep
{
    std::string strName;
    std::vector<std::string> vecArgs;
};

// Returns the number of arguments a step takes, or -1 for a name that is not a step.
int ArgCount(const std::string& strName)
{
    static const struct
    {
        const char* pszName;
        int nArgs;
    } STEPS[] = {
        {"add", 1},
        {"addcode", 1},
        {"del", 1},
        {"run", 1},
        {"debug", 1},
        {"break", 2},
        {"pause", 1},
        {"continue", 1},
        {"stop", 1},
        {"flip", 1},
        {"into", 1},
        {"over", 1},
        {"running", 1},
        {"stopall", 0},
        {"compile", 1},
        {"encrypt", 2},
        {"wait", 1},
        {"sleep", 1},
    };
    for (const auto& step : STEPS) {
        if (strName == step.pszName)
            return step.nArgs;
    }
    return -1;
}

// What the command line asks for.
struct SCommandLine
{
    // These defaults apply when --host or --timeout is not given.
    unsigned long long nHost = 1;
    unsigned long long nTimeout = 10000;
    std::vector<SStep> vecSteps;
};

// 0, or the exit code of a command line rvclient does not take.
int ParseCommandLine(int argc, char* argv[], SCommandLine& cmd)
{
    // Options may come before, between or after steps; if one is repeated, the last value wins.
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--host" || strArg == "--timeout") {
            if (i + 1 >= argc ||
                !ParseNumber(argv[i + 1], 0xFFFFFFFFull, strArg == "--host" ? cmd.nHost : cmd.nTimeout)) {
                VoveDer::PrintTo(stderr, "rvclient: %s needs a number\n", strArg.c_str());
                return 2;
            }
            ++i;
            continue;
        }
        int nArgs = ArgCount(strArg);
        // A step needing more arguments than remain is rejected: "break @" at the end needs 2 but
        // has 0.
        if (nArgs < 0 || nArgs > argc - 1 - i) {
            VoveDer::PrintTo(stderr, "rvclient: bad step '%s'\n", strArg.c_str());
            Usage();
            return 2;
        }
        SStep step;
        step.strName = strArg;
        for (int k = 0; k < nArgs; ++k)
            step.vecArgs.push_back(argv[++i]);
        cmd.vecSteps.push_back(step);
    }
    return 0;
}

// The line of a reply; false when none came.
bool PrintReply(int nType, const rvclient::SReply& reply, const std::string& strTail)
{
    // A missing reply prints "reply TYPE none"; otherwise the line is "reply TYPE RESULT" followed
    // by the tail.
    if (!reply.Ok()) {
        PrintLine("reply " + std::to_string(nType) + " none");
        return false;
    }
    PrintLine("reply " + std::to_string(nType) + " " + std::to_string(reply.nResult) + strTail);
    return true;
}

// Carries out the steps against a connected engine, one at a time.
class CStepRunner
{
public:
    CStepRunner(rvclient::CEngineClient& client, unsigned long long nTimeout)
        : m_client(client)
        , m_nTimeout(nTimeout)
    {
    }

    // 0, or the exit code of the step that failed.
    int Run(const SStep& step)
    {
        // RunStep returns 0, 2, 4 or NO_REPLY.
        int nExit = RunStep(step);
        // Nothing reaches this client any more, whatever the step did.
        const std::string strPoisoned = nExit != 2 ? m_client.PoisonedQueue() : std::string();
        if (!strPoisoned.empty()) {
            VoveDer::PrintTo(stderr,
                             "rvclient: the client's queue %s is poisoned: the engine drops this client and "
                             "stops its runs\n",
                             strPoisoned.c_str());
            return EXIT_POISONED;
        }
        // The internal NO_REPLY is mapped to exit code 4 here, together with its message.
        if (nExit == NO_REPLY) {
            VoveDer::PrintTo(stderr, "rvclient: no reply to '%s' within %llu ms\n", step.strName.c_str(),
                             m_nTimeout);
            nExit = 4;
        }
        return nExit;
    }

private:
    // Internal only; Run maps it to 4 before it reaches main.
    static const int NO_REPLY = -1;

    static int Replied(bool bOk) { return bOk ? 0 : NO_REPLY; }

    // "@" is the last added script, "@N" the N-th; anything else is an ID.
    std::string ResolveID(const std::string& strID) const
    {
        // With nothing added yet, "@" resolves to an empty ID, which is still sent.
        if (strID == "@")
            return m_vecAdded.empty() ? std::string() : m_vecAdded.back();
        unsigned long long n = 0;
        // N counts from 1, so "@0" and any number past the count resolve to empty. "@x", or a
        // number above 1000000, is sent unchanged as a literal ID.
        if (strID.size() > 1 && strID[0] == '@' && ParseNumber(strID.substr(1), 1000000, n))
            return (n >= 1 && n <= m_vecAdded.size()) ? m_vecAdded[n - 1] : std::string();
        return strID;
    }

    int RunStep(const SStep& step)
    {
        const std::string& s = step.strName;
        if (s == "add" || s == "addcode")
            return Add(step, s == "add" ? RVProto::MDT_FILE_TEXT : RVProto::MDT_FILE_CODE);
        if (s == "running") {
            bool bRunning = false;
            rvclient::SReply reply = m_client.IsRunning(ResolveID(step.vecArgs[0]), bRunning);
            return Replied(PrintReply(Common::MSG_TYPE_IS_MACRO_RUNNING, reply, bRunning ? " 1" : " 0"));
        }
        // stopall takes no ID.
        if (s == "stopall")
            return Replied(PrintReply(Common::MSG_TYPE_STOP_ALL_MACRO, m_client.StopAll(), ""));
        if (s == "compile")
            return Compile(step);
        if (s == "encrypt")
            return Encrypt(step);
        if (s == "break")
            return Break(step);
        if (s == "wait")
            return Wait(step);
        if (s == "sleep")
            return Sleep(step);
        // The remaining step names are all handled by the table in MacroRequest.
        return MacroRequest(step);
    }

    int Add(const SStep& step, RVProto::_MacroDataType eType)
    {
        std::string strID;
        rvclient::SReply reply = m_client.AddMacro(step.vecArgs[0], eType, &strID);
        // Only an add with a reply and result 0 is recorded, so @N counts successful adds.
        if (reply.Ok() && reply.nResult == 0)
            m_vecAdded.push_back(strID);
        return Replied(PrintReply(Common::MSG_TYPE_ADD_MACRO, reply, strID.empty() ? "" : " " + strID));
    }

    int Compile(const SStep& step)
    {
        std::vector<std::string> vecLines;
        rvclient::SReply reply = m_client.Compile(ResolveID(step.vecArgs[0]), &vecLines);
        // The reply line is printed before the compile result lines; result lines are empty when
        // no answer came.
        bool bOk = PrintReply(Common::MSG_TYPE_COMPILE_MACRO, reply, "");
        for (const std::string& strLine : vecLines)
            PrintLine(strLine);
        return Replied(bOk);
    }

    int Encrypt(const SStep& step)
    {
        unsigned long long nType = 0;
        // The type must fit in 32 bits.
        if (!ParseNumber(step.vecArgs[1], 0xFFFFFFFFull, nType)) {
            VoveDer::PrintTo(stderr, "rvclient: encrypt needs a type number\n");
            return 2;
        }
        return Replied(PrintReply(Common::MSG_TYPE_MAKE_ENCRYPT_MACRO,
                                  m_client.Encrypt(ResolveID(step.vecArgs[0]), static_cast<uint32_t>(nType)), ""));
    }

    int Break(const SStep& step)
    {
        std::vector<uint32_t> vecLines;
        // Items are split on commas and empty items are skipped: "3,,5," gives 3 and 5, and ","
        // gives an empty list.
        std::stringstream in(step.vecArgs[1]);
        std::string strItem;
        while (std::getline(in, strItem, ',')) {
            unsigned long long n = 0;
            if (strItem.empty())
                continue;
            if (!ParseNumber(strItem, 0xFFFFFFFFull, n)) {
                VoveDer::PrintTo(stderr, "rvclient: bad line number '%s'\n", strItem.c_str());
                return 2;
            }
            vecLines.push_back(static_cast<uint32_t>(n));
        }
        return Replied(PrintReply(Common::MSG_TYPE_RESET_BREAKPOINT,
                                  m_client.ResetBreakpoints(ResolveID(step.vecArgs[0]), vecLines), ""));
    }

    int Wait(const SStep& step)
    {
        unsigned long long nStatus = 0;
        // Only statuses 0, 1 and 2 are accepted.
        if (!ParseNumber(step.vecArgs[0], 2, nStatus)) {
            VoveDer::PrintTo(stderr, "rvclient: wait needs a status 0, 1 or 2\n");
            return 2;
        }
        // The wait consumes pending notices up to the matching one, so a later wait sees only
        // newer notices.
        if (!m_client.WaitStatus(static_cast<int>(nStatus), static_cast<unsigned int>(m_nTimeout))) {
            // When the queue is poisoned, this message is left out because Run reports the
            // poisoning.
            if (m_client.PoisonedQueue().empty())
                VoveDer::PrintTo(stderr, "rvclient: no status %llu within %llu ms\n", nStatus, m_nTimeout);
            return 4;
        }
        return 0;
    }

    int Sleep(const SStep& step)
    {
        unsigned long long nMs = 0;
        // Sleeps up to 3600000 ms. The wait ends early if the queue is poisoned, and Run then
        // reports it.
        if (!ParseNumber(step.vecArgs[0], 3600000, nMs)) {
            VoveDer::PrintTo(stderr, "rvclient: sleep needs milliseconds\n");
            return 2;
        }
        m_client.WaitPoisoned(static_cast<unsigned int>(nMs));
        return 0;
    }

    // The steps that send one script ID.
    int MacroRequest(const SStep& step)
    {
        static const struct
        {
            const char* pszName;
            unsigned char nType;
        } MACRO_STEPS[] = {
            {"del", Common::MSG_TYPE_DEL_MACRO},
            {"run", Common::MSG_TYPE_RUN_MACRO},
            {"debug", Common::MSG_TYPE_DEBUG_MACRO},
            {"pause", Common::MSG_TYPE_PAUSE_MACRO},
            {"continue", Common::MSG_TYPE_CONTINUE_MACRO},
            {"stop", Common::MSG_TYPE_STOP_MACRO},
            {"flip", Common::MSG_TYPE_FLIP_MACRO_STATE},
            {"into", Common::MSG_TYPE_STEP_INTO},
            {"over", Common::MSG_TYPE_STEP_OVER},
        };
        // bOk stays true only if no name matches, which cannot happen for steps that reach here.
        bool bOk = true;
        for (const auto& m : MACRO_STEPS) {
            if (step.strName == m.pszName)
                bOk = PrintReply(m.nType, m_client.MacroRequest(m.nType, ResolveID(step.vecArgs[0])), "");
        }
        return Replied(bOk);
    }

    rvclient::CEngineClient& m_client;
    unsigned long long m_nTimeout;
    std::vector<std::string> m_vecAdded;
};

}  // namespace

int main(int argc, char* argv[])
{
    SCommandLine cmd;
    if (int nExit = ParseCommandLine(argc, argv, cmd))
        return nExit;

    rvclient::CEngineClient client;
    // The listener is set before Connect, so notices arriving during registration are printed too.
    client.SetListener([](const rvclient::SNotice& n) { PrintLine(n.ToLine()); });
    std::string strError;
    if (!client.Connect(static_cast<unsigned int>(cmd.nHost), static_cast<unsigned int>(cmd.nTimeout), strError)) {
        VoveDer::PrintTo(stderr, "rvclient: %s\n", strError.c_str());
        return 3;
    }

    CStepRunner runner(client, cmd.nTimeout);
    int nExit = 0;
    // Steps run in order and stop at the first one that does not succeed.
    for (const SStep& step : cmd.vecSteps) {
        nExit = runner.Run(step);
        if (nExit != 0)
            break;
    }
    // A client whose queue is poisoned does not unregister (its runs would
    // go on): the engine drops it as unreachable.
    if (nExit == EXIT_POISONED)
        client.Abandon();
    else
        client.Leave();
    // Output failure changes the exit code only when every step succeeded.
    if (nExit == 0 && g_bOutputFailed)
        nExit = 5;
    return nExit;
}

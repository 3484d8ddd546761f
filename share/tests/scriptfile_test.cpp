/*
 * Tests reading and writing script files: the exact bytes WriteFile produces, a write-then-read
 * round trip keeping values and which fields are present, the read rules for order, booleans,
 * missing sections, ids and plain-text scripts, refusal of malformed, foreign, deeply nested or
 * unreadable input with the object left unchanged, and write failures. Each case works in its own
 * temporary folder made in SetUp and removed in TearDown.
 */
#include "Macro.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace VelmarLua;

class ScriptFile : public testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rvscript_XXXXXX";
        m_dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    // Reads the whole file in binary, so line endings and odd bytes come back exactly as written.
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Put(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::string m_dir;
};

// The body mixes CRLF and LF endings, XML special characters, a tab and bytes that are not valid
// UTF-8; it must pass through CDATA unchanged.
const char kBody[] = "Rem start\r\nIf a < b & c Then\n\tKeyPress \"A\", 1\nEnd If\n\xff\xfe\x80";

CMacroText Sample()
{
    CMacroText m;
    m.set_macro_id("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
    // The name holds all five XML special characters, each written as its entity.
    m.set_macro_name("N&M <\"x\">'");
    m.set_enable(true);
    m.set_begin_hotkey(122);
    m.set_begin_hotkey_mod(256);
    // Written as -1 in the file and read back as 4294967295.
    m.set_stop_hotkey(4294967295u);
    m.set_repeat_time(3);
    m.set_repeat_type(0);
    m.set_run_speed(9);  // not stored
    // The file is written with SyntaxVersion 3 here, so reading it back gives 3, not this 2.
    m.set_script_syntax_version(2);
    m.m_strScript = kBody;
    return m;
}

TEST_F(ScriptFile, WrittenByteForByte)
{
    CMacroText m = Sample();
    m.set_file_path(File("a.RVS"));
    // An empty path writes to file_path.
    ASSERT_EQ(1, m.WriteFile(""));
    // Fields never set still appear: MacroDesc as an empty element, RunOnce, AutoRun and the pause
    // hotkey and mods as 0; the document ends with an extra blank line.
    const std::string expected =
        "<RVScript SyntaxVersion=\"3\">\n"
        "\t<General>\n"
        "\t\t<MacroID>0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0</MacroID>\n"
        "\t\t<MacroName>N&amp;M &lt;&quot;x&quot;&gt;&apos;</MacroName>\n"
        "\t\t<MacroDesc/>\n"
        "\t\t<Enable>1</Enable>\n"
        "\t\t<RunOnce>0</RunOnce>\n"
        "\t\t<AutoRun>0</AutoRun>\n"
        "\t</General>\n"
        "\t<Hotkey>\n"
        "\t\t<BeginHotkey>122</BeginHotkey>\n"
        "\t\t<BeginHotkeyMod>256</BeginHotkeyMod>\n"
        "\t\t<PauseHotkey>0</PauseHotkey>\n"
        "\t\t<PauseHotkeyMod>0</PauseHotkeyMod>\n"
        "\t\t<StopHotkey>-1</StopHotkey>\n"
        "\t\t<StopHotkeyMod>0</StopHotkeyMod>\n"
        "\t</Hotkey>\n"
        "\t<Repeat>\n"
        "\t\t<Number>3</Number>\n"
        "\t\t<Type>0</Type>\n"
        "\t</Repeat>\n"
        "\t<Script>\n"
        "\t\t<![CDATA[" +
        std::string(kBody) +
        "]]>\n"
        "\t</Script>\n"
        "</RVScript>\n"
        "\n";
    EXPECT_EQ(expected, Slurp(File("a.RVS")));
    struct stat st;
    ASSERT_EQ(0, stat(File("a.RVS").c_str(), &st));
    // After writing, the recorded time equals the file's modification time, so a later Update sees
    // no change.
    EXPECT_EQ(st.st_mtime, m.m_tLastWriteTime);
}

TEST_F(ScriptFile, RoundTripKeepsFieldsAndPresence)
{
    CMacroText m = Sample();
    const std::string path = File("b.RVS");
    ASSERT_EQ(1, m.WriteFile(path));
    EXPECT_FALSE(m.has_file_path());  // the given path is not taken over

    CMacroText r;
    ASSERT_EQ(1, r.ReadFile(path));
    // Reading sets file_path to the path read from.
    EXPECT_EQ(path, r.file_path());
    EXPECT_EQ(m.macro_id(), r.macro_id());
    EXPECT_EQ(m.macro_name(), r.macro_name());
    // Fields written with defaults come back present, the description as an empty string.
    EXPECT_TRUE(r.has_macro_desc());
    EXPECT_EQ("", r.macro_desc());
    EXPECT_TRUE(r.enable());
    EXPECT_TRUE(r.has_run_once());
    EXPECT_EQ(122u, r.begin_hotkey());
    EXPECT_EQ(256u, r.begin_hotkey_mod());
    EXPECT_EQ(4294967295u, r.stop_hotkey());
    EXPECT_EQ(3u, r.repeat_time());
    EXPECT_EQ(0u, r.repeat_type());
    EXPECT_TRUE(r.has_repeat_type());
    // Taken from the written SyntaxVersion attribute.
    EXPECT_EQ(3u, r.script_syntax_version());
    // run_speed is not written, so it stays absent.
    EXPECT_FALSE(r.has_run_speed());
    EXPECT_FALSE(r.has_enable_window());
    EXPECT_EQ(kBody, r.m_strScript);

    // Texts holding the CDATA end marker survive too.
    for (const char* text : {"a]]>b", "]]>", "x]]>]]>y]]", "]]]>>", ""}) {
        CMacroText t = Sample();
        t.m_strScript = text;
        ASSERT_EQ(1, t.WriteFile(path));
        CMacroText back;
        ASSERT_EQ(1, back.ReadFile(path));
        EXPECT_EQ(text, back.m_strScript) << text;
    }
}

TEST_F(ScriptFile, ReadingVariants)
{
    const std::string head = "<RVScript SyntaxVersion=\"2\">";
    const struct
    {
        const char* name;
        std::string text;
    } ok[] = {
        {"declaration, BOM, comment, other order",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><RVScript SyntaxVersion=\"2\">"
         "<Script><![CDATA[S]]></Script><Hotkey><BeginHotkey>122</BeginHotkey></Hotkey>"
         "<Repeat/><General><Enable>2</Enable><RunOnce>-1</RunOnce><MacroID>id</MacroID>"
         "</General></RVScript>"},
    };
    const std::string path = File("c.RVS");
    Put(path, ok[0].text);
    CMacroText m;
    // Set beforehand to show that a Hotkey section lacking BeginHotkeyMod sets it to 0 rather than
    // keeping 7.
    m.set_begin_hotkey_mod(7);
    ASSERT_EQ(1, m.ReadFile(path)) << ok[0].name;
    EXPECT_EQ(2u, m.script_syntax_version());
    EXPECT_EQ("S", m.m_strScript);
    EXPECT_EQ(122u, m.begin_hotkey());
    EXPECT_EQ(0u, m.begin_hotkey_mod());
    // An empty Repeat element gives 1 for both number and type.
    EXPECT_EQ(1u, m.repeat_time());
    EXPECT_EQ(1u, m.repeat_type());
    EXPECT_TRUE(m.enable());
    // "-1" counts as true.
    EXPECT_TRUE(m.run_once());
    EXPECT_EQ("id", m.macro_id());
    // General without MacroName gives an empty name.
    EXPECT_EQ("", m.macro_name());

    // Booleans: only a leading non-zero integer is true.
    const struct
    {
        const char* value;
        bool result;
    } bools[] = {{"2", true}, {"-1", true}, {"abc", false}, {"", false}, {" 1x", true}};
    for (const auto& b : bools) {
        Put(path, head + "<General><Enable>" + b.value + "</Enable></General></RVScript>");
        CMacroText t;
        ASSERT_EQ(1, t.ReadFile(path));
        EXPECT_EQ(b.result, t.enable()) << b.value;
    }

    // Only the sections present are replaced; no Repeat leaves it absent.
    Put(path, "<RVScript><General><MacroName>n2</MacroName></General></RVScript>");
    CMacroText held = Sample();
    held.set_file_path("/elsewhere");
    ASSERT_EQ(1, held.ReadFile(path));
    EXPECT_EQ(path, held.file_path());
    EXPECT_EQ("n2", held.macro_name());
    // The root here has no SyntaxVersion, and the version becomes 3, replacing Sample's 2.
    EXPECT_EQ(3u, held.script_syntax_version());
    // No Hotkey, Repeat or Script section, so those values are kept from Sample.
    EXPECT_EQ(122u, held.begin_hotkey());
    EXPECT_EQ(3u, held.repeat_time());
    EXPECT_EQ(kBody, held.m_strScript);
    CMacroText fresh;
    ASSERT_EQ(1, fresh.ReadFile(path));
    // fresh saw no Repeat section, so neither field is present.
    EXPECT_FALSE(fresh.has_repeat_time());
    EXPECT_FALSE(fresh.has_repeat_type());

    // A missing or empty id gets a new one on every read.
    ASSERT_EQ(36u, held.macro_id().size());
    std::string first = held.macro_id();
    ASSERT_EQ(1, held.ReadFile(path));
    EXPECT_NE(first, held.macro_id());

    // Plain text in Script, with references replaced.
    Put(path, "<RVScript><Script>a &amp; b</Script></RVScript>");
    ASSERT_EQ(1, fresh.ReadFile(path));
    // Outside CDATA, entity references are decoded.
    EXPECT_EQ("a & b", fresh.m_strScript);
}

TEST_F(ScriptFile, MalformedOrForeignRefusedObjectUnchanged)
{
    const std::string path = File("d.RVS");
    // Each is refused: a root whose name differs in case, a different root, an empty file, an
    // unclosed element, a CDATA without its full end marker, plain text, and an unterminated
    // attribute quote.
    std::vector<std::string> bad = {
        "<rvscript><General><MacroName>x</MacroName></General></rvscript>",
        "<Other/>",
        "",
        "<RVScript><General>",
        "<RVScript><Script><![CDATA[x]></Script></RVScript>",
        "not xml at all",
        "<RVScript SyntaxVersion=\"3></RVScript>",
    };
    // Nesting deep enough to run the parser off the stack, also hidden
    // behind attribute values that hold "/>" or a comment opener.
    for (const std::string& level : {std::string("<a>"), std::string("<a b=\"/>\" c='<!--'>")}) {
        std::string deep = "<RVScript>";
        // 200000 levels; reading must fail cleanly rather than exhaust the stack, even when
        // attribute values hold "/>" or "<!--" that must not be taken for a tag end or a comment.
        for (int i = 0; i < 200000; ++i)
            deep += level;
        bad.push_back(deep);
    }
    for (const std::string& text : bad) {
        Put(path, text);
        CMacroText m = Sample();
        m.set_file_path("/orig");
        m.m_tLastWriteTime = 5;
        // Snapshot compared after the failed read: info fields, script and time must all be as
        // before.
        CMacroText before = m;
        EXPECT_EQ(0, m.ReadFile(path)) << text.substr(0, 80);
        EXPECT_EQ(before._MacroInfo::SerializeAsString(), m._MacroInfo::SerializeAsString());
        EXPECT_EQ(before.m_strScript, m.m_strScript);
        EXPECT_EQ(5, m.m_tLastWriteTime);
    }
    // Moderate nesting of foreign elements is read as usual.
    std::string nested = "<RVScript><General><MacroName>n</MacroName></General>";
    // 100 levels with '>' inside a quoted attribute stay within limits.
    for (int i = 0; i < 100; ++i)
        nested += "<x k='>'>";
    for (int i = 0; i < 100; ++i)
        nested += "</x>";
    Put(path, nested + "</RVScript>");
    CMacroText ok;
    EXPECT_EQ(1, ok.ReadFile(path));
    EXPECT_EQ("n", ok.macro_name());

    CMacroText m;
    EXPECT_EQ(0, m.ReadFile(File("missing.RVS")));
    // None of these reads sets file_path, as checked below.
    EXPECT_EQ(0, m.ReadFile(m_dir));  // a folder cannot be read
    // Neither a pipe (its open would block) nor an endless device is read.
    ASSERT_EQ(0, mkfifo(File("pipe.RVS").c_str(), 0600));
    // A named pipe is refused without blocking on open.
    EXPECT_EQ(0, m.ReadFile(File("pipe.RVS")));
    // An endless device is refused rather than read forever.
    EXPECT_EQ(0, m.ReadFile("/dev/zero"));
    EXPECT_FALSE(m.has_file_path());
}

TEST_F(ScriptFile, WriteFailureReturnsZeroAndKeepsTime)
{
    CMacroText m = Sample();
    m.set_file_path(File("no/such/folder/e.RVS"));
    m.m_tLastWriteTime = 42;
    // The folder does not exist, so nothing is written and the old time is kept.
    EXPECT_EQ(0, m.WriteFile(""));
    EXPECT_EQ(42, m.m_tLastWriteTime);
    EXPECT_EQ(0, m.WriteFile(File("missing/x.RVS")));
    CMacroText empty;
    // No path given and none stored, so nothing can be written.
    EXPECT_EQ(0, empty.WriteFile(""));
}

}  // namespace

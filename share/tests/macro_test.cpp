/*
 * Tests the macro objects: their default state, fresh version-4 ids, how assignment and the
 * code-from-text constructors copy fields together with their presence, and how Update rereads a
 * script file only when its modification time differs from the one recorded. Files live in a
 * temporary folder that TempDir removes when the test ends.
 */
#include "Macro.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

using namespace VelmarLua;

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder.
        char tmpl[] = "/tmp/rvmacro_XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    // Removes the folder and everything in it.
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void SetMtime(const std::string& path, time_t t)
{
    // Sets both access and modification time, so the test controls the time Update compares.
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(0, utimes(path.c_str(), tv));
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Script(const std::string& name, const std::string& body)
{
    // A minimal script document: only MacroID and MacroName under General, plus the body in CDATA.
    return "<RVScript SyntaxVersion=\"3\"><General><MacroID>11111111-2222-4333-8444-555555555555"
           "</MacroID><MacroName>" +
           name + "</MacroName></General><Script><![CDATA[" + body + "]]></Script></RVScript>";
}

TEST(Macro, NewObjectsAreEmpty)
{
    CMacroText text;
    EXPECT_TRUE(text.macro_id().empty());
    EXPECT_TRUE(text.m_strScript.empty());
    // The running status starts at 1.
    EXPECT_EQ(1, text.m_eRunningStatus);
    EXPECT_EQ(0, text.m_tLastWriteTime);
    // A serialized size of zero shows that no field is marked present.
    EXPECT_EQ(0u, text._MacroInfo::ByteSizeLong());  // every field absent

    CMacroCodeDebug dbg;
    EXPECT_FALSE(dbg.m_pDebuggerData);
    EXPECT_FALSE(dbg.has_lua_code());
    EXPECT_EQ(1, dbg.m_eRunningStatus);
}

TEST(Macro, GenerateMacroIdGivesFreshV4Ids)
{
    CMacroText a, b;
    a.GenerateMacroID();
    b.GenerateMacroID();
    // Lowercase hex, version digit 4 leading the third group, and 8, 9, a or b leading the fourth.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(a.macro_id(), form)) << a.macro_id();
    EXPECT_TRUE(std::regex_match(b.macro_id(), form)) << b.macro_id();
    EXPECT_NE(a.macro_id(), b.macro_id());
    std::string first = a.macro_id();
    // A second call replaces the id rather than keeping the first.
    a.GenerateMacroID();
    EXPECT_NE(first, a.macro_id());
}

TEST(Macro, AssignmentAndCodeFromTextCopyPresence)
{
    CMacroText src;
    src.set_macro_id("id-1");
    src.set_file_path("/x/y.RVS");
    src.set_repeat_time(0);  // present with its default value
    src.m_eRunningStatus = 2;
    src.m_tLastWriteTime = 77;
    src.m_strScript = "KeyPress \"A\", 1";

    CMacroText dst;
    dst.set_enable(true);
    // Assignment copies presence too: dst's enable, set before, is absent afterwards, while
    // repeat_time stays present though its value is the default 0.
    dst = src;
    EXPECT_FALSE(dst.has_enable());
    EXPECT_TRUE(dst.has_repeat_time());
    EXPECT_EQ(2, dst.m_eRunningStatus);
    EXPECT_EQ(77, dst.m_tLastWriteTime);

    // Building code from text copies the macro fields, status and time, but leaves the compiled
    // part empty.
    CMacroCode code(src);
    EXPECT_EQ("id-1", code.macro_id());
    EXPECT_EQ("/x/y.RVS", code.file_path());
    EXPECT_TRUE(code.has_repeat_time());
    EXPECT_FALSE(code.has_enable());
    EXPECT_EQ(2, code.m_eRunningStatus);
    EXPECT_EQ(77, code.m_tLastWriteTime);
    EXPECT_EQ(0u, code._CompiledCode::ByteSizeLong());

    CMacroCodeDebug dbg(src);
    EXPECT_EQ("id-1", dbg.macro_id());
    EXPECT_FALSE(dbg.m_pDebuggerData);

    // The debug variant is a CMacroCode, not a CMacroText.
    std::shared_ptr<CMacro> p = std::make_shared<CMacroCodeDebug>(src);
    EXPECT_TRUE(std::dynamic_pointer_cast<CMacroCode>(p));
    EXPECT_FALSE(std::dynamic_pointer_cast<CMacroText>(p));
}

TEST(Macro, UpdateRereadsOnlyAChangedFile)
{
    TempDir dir;
    const std::string path = dir.File("s.RVS");
    WriteText(path, Script("one", "A"));
    SetMtime(path, 1000000000);
    CMacroText m;
    ASSERT_EQ(1, m.ReadFile(path));
    EXPECT_EQ(1000000000, m.m_tLastWriteTime);
    // Nothing changed since the read, so Update returns false.
    EXPECT_FALSE(m.Update());

    WriteText(path, Script("two", "B"));
    SetMtime(path, 1000000000);  // same time: not seen
    EXPECT_FALSE(m.Update());
    EXPECT_EQ("one", m.macro_name());

    SetMtime(path, 900000000);  // an older copy counts too
    // Any difference in time triggers a reread, not only a newer one.
    EXPECT_TRUE(m.Update());
    EXPECT_EQ("two", m.macro_name());
    EXPECT_EQ("B", m.m_strScript);
    EXPECT_EQ(900000000, m.m_tLastWriteTime);

    WriteText(path, "<RVScript><General>");  // no longer parses
    SetMtime(path, 950000000);
    // A failed parse still returns true but keeps the old fields and the old time, so the next
    // Update sees the difference again.
    EXPECT_TRUE(m.Update());
    EXPECT_EQ("two", m.macro_name());
    EXPECT_EQ(900000000, m.m_tLastWriteTime);
    EXPECT_TRUE(m.Update());  // tries again next time

    unlink(path.c_str());
    // A missing file returns false and keeps the fields.
    EXPECT_FALSE(m.Update());
    EXPECT_EQ("two", m.macro_name());
}

}  // namespace

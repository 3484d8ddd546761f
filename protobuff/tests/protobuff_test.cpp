/*
 * Checks that the generated record classes can serve as bases of script objects, survive a
 * serialize and parse round trip, and report missing required fields through IsInitialized. The
 * first test builds a type deriving from both records and copies each base back out. The second
 * encodes a full _MacroCode, parses it again and compares fields, then checks an incomplete record
 * and a command-library cache record.
 */
#include "VelmarLua.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// The script objects derive from these records.
struct DerivedInfo : VelmarLua::_MacroInfo
{};
struct DerivedBoth : DerivedInfo, VelmarLua::_CompiledCode
{};

TEST(VelmarLuaProto, RecordsCanBeBaseClasses)
{
    static_assert(!std::is_final<VelmarLua::_MacroInfo>::value, "must be derivable");
    static_assert(!std::is_final<VelmarLua::_CompiledCode>::value, "must be derivable");
    DerivedBoth d;
    d.set_macro_id("id");
    // Two bytes with an embedded NUL: the size check below shows the string kept its full length.
    d.set_lua_code(std::string("\0\x1b", 2));
    VelmarLua::_MacroInfo copy;
    copy.CopyFrom(d);
    EXPECT_EQ("id", copy.macro_id());
    VelmarLua::_CompiledCode code;
    // DerivedBoth holds two record bases, so the cast picks which one CopyFrom reads.
    code.CopyFrom(static_cast<const VelmarLua::_CompiledCode&>(d));
    EXPECT_EQ(2u, code.lua_code().size());
}

TEST(VelmarLuaProto, MacroCodeRoundTripAndRequiredFields)
{
    VelmarLua::_MacroCode rec;
    rec.mutable_macro_info()->set_file_path("/tmp/a.RVS");
    // The largest 32-bit value, to show the field keeps all its bits through the round trip.
    rec.mutable_macro_info()->set_repeat_time(4294967295u);
    auto* cc = rec.mutable_compiled_code();
    cc->set_lua_code("code");
    cc->add_line_num_table(7);
    auto* lib = cc->add_cmd_lib_compiled_info();
    lib->set_cmd_lib_name("LIB");
    lib->set_cmd_lib_lua_code("x");
    std::string wire;
    ASSERT_TRUE(rec.SerializeToString(&wire));
    EXPECT_EQ(0x0A, static_cast<unsigned char>(wire[0]));

    VelmarLua::_MacroCode back;
    ASSERT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ("/tmp/a.RVS", back.macro_info().file_path());
    // A field never set stays absent after parsing rather than coming back as set to a default.
    EXPECT_FALSE(back.macro_info().has_enable());
    EXPECT_EQ(4294967295u, back.macro_info().repeat_time());
    EXPECT_FALSE(back.compiled_code().is_debug_mode());
    EXPECT_EQ("LIB", back.compiled_code().cmd_lib_compiled_info(0).cmd_lib_name());

    VelmarLua::_MacroCode partial;
    partial.mutable_macro_info();
    partial.mutable_compiled_code();  // lua_code missing
    EXPECT_FALSE(partial.IsInitialized());

    VelmarLua::_CmdLibCompiledCode lib_cache;
    lib_cache.set_compiler_build_date_time("Dec 27 2016 19:19:54");
    lib_cache.set_cmd_lib_lua_code("c");
    auto* fun = lib_cache.add_fun_info_table();
    fun->set_name("Fn");
    fun->set_param_num(2);
    fun->set_lua_fun_name("f");
    fun->set_fun_desc("");
    fun->set_fun_tran_temp("");
    EXPECT_TRUE(lib_cache.IsInitialized());
    ASSERT_TRUE(lib_cache.SerializeToString(&wire));
    EXPECT_EQ(0x0A, static_cast<unsigned char>(wire[0]));
}

}  // namespace

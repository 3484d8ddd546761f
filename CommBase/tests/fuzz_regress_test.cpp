// Every kept fuzz input (seeds and former findings) through the receive path.
#include "Logger.h"
#include "recv_fuzz_one.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Lists every entry not starting with a dot, which drops ".", ".." and hidden files. A directory
// that cannot be opened yields an empty list.
std::vector<std::string> FilesIn(const std::string& strDir)
{
    std::vector<std::string> files;
    if (DIR* d = opendir(strDir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(strDir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

}  // namespace

TEST(RecvFuzzRegression, KeptInputsPassWithoutFault)
{
    std::vector<std::string> files = FilesIn(MSG_FUZZ_DIR "/corpus");
    std::vector<std::string> regress = FilesIn(MSG_FUZZ_DIR "/regress");
    files.insert(files.end(), regress.begin(), regress.end());
    // An empty list would pass without testing anything, so the corpus location must resolve.
    ASSERT_FALSE(files.empty());
    const int nOldLevel = VoveDer::CLogger::GetInstance().GetLogLevel();
    // Level -1 silences logging for the run; the old level is restored after the loop.
    VoveDer::CLogger::GetInstance().SetLogLevel(-1);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each input must return 0, and the path of a failing file is attached to the message.
        EXPECT_EQ(0, MsgRecvFuzzOne(reinterpret_cast<const uint8_t*>(s.data()), s.size())) << f;
    }
    VoveDer::CLogger::GetInstance().SetLogLevel(nOldLevel);
}

// A small zip-archive reader over minizip.
#ifndef ZLIBWRAPLIB_H
#define ZLIBWRAPLIB_H

#include "CaseInsensitiveCompare.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ZlibWrap {

// One listed entry.
struct FileInfoBlock
{
    FileInfoBlock();
    FileInfoBlock& operator=(const FileInfoBlock& other) = default;
    FileInfoBlock(const FileInfoBlock& other) = default;

    std::string strFileName;  // after the last "/"
    std::string strFolder;    // before the last "/"; empty when none
    // minizip's 64-bit file position (unz64_file_pos).
    struct
    {
        uint64_t pos_in_zip_directory;
        uint64_t num_of_file;
    } pos;
};

// Key: folder + "/" + file name, compared without regard to case.
typedef std::map<std::string, FileInfoBlock, Other::CaseInsensitiveCompare> FileInfoList;

// A handle is a minizip archive handle; a position points at a
// FileInfoBlock's pos. Results: 1 success, 0 failure.
int ZipExtractCurrentFile(void* hZip, const char* pszDestFolder, int nFlatten);
int ZipExtract(const char* pszZipPath, const char* pszDestFolder);
int ZipExtract(void* hZip, void* pPosition, const char* pszDestFolder);
int ZipExtract(const char* pszZipPath, void* pPosition, const char* pszDestFolder);
int ZipExtract(void* hZip, void* pPosition, std::vector<unsigned char>& out);
int ZipGetFileList(void* hZip, FileInfoList& list, const char* pszFolderFilter);
int ZipGetFileList(const char* pszZipPath, FileInfoList& list, const char* pszFolderFilter);

// Compression is not offered: these do nothing and return 1.
int ZipAddFile(void*, const char*, const char*, bool);
int ZipAppendFiles(const char*, const char*, std::vector<const char*>);
int ZipAddFiles(void*, const char*, const char*, bool);
int ZipCompress(const char*, const char*, const char*, bool);

// One open archive with the list of its entries.
class ZlibWrap
{
public:
    ZlibWrap();
    ~ZlibWrap();  // forgets the handle: call Close first

    int Open(const char* pszZipPath, const char* pszFolderFilter);
    int Close();
    // Extracts matching entries flattened; a name with "*" or "?" is a
    // pattern on file names, one without is an exact key.
    int Extract(const char* pszName, const char* pszDestFolder);
    int Extract(const char* pszKey, std::vector<unsigned char>& out);

    static int FileNameWildCompare(const char* pszPattern, const char* pszName);

private:
    FileInfoList m_listFiles;
    void* m_hZip;
};

}  // namespace ZlibWrap

#endif

/*
 * Reads zip archives through minizip: extracts entries to a folder, with their folders recreated
 * or flattened, or into memory, and lists entries keyed by folder and file name together with the
 * position needed to return to each. Names that could escape the destination are refused, and each
 * extraction checks the byte count and checksum, deleting a partly written file through COutFile.
 * ZlibWrap::Open keeps one archive handle and its listing, which Extract then searches by exact
 * key or by a wildcard on the file name.
 */
#include "zlibwraplib.h"

#include "CheckedIo.h"
#include "Logger.h"

#include <minizip/unzip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace ZlibWrap {

namespace {

// Name buffer sizes: a name needing the whole buffer or more is refused, or left out of a listing.
const size_t kExtractNameSize = 1024;
const size_t kListNameSize = 4096;
const size_t kListExtraSize = 2048;
// Entries are copied through a buffer of this many bytes.
const size_t kPieceSize = 4096;
// Largest entry read into memory; a larger (or forged) size is refused.
const uint64_t kMaxInMemory = 1ull << 30;

// A FileInfoBlock's pos is passed to minizip as an unz64_file_pos through void*, so both must have
// the same size.
static_assert(sizeof(FileInfoBlock().pos) == sizeof(unz64_file_pos), "position layout");

// Closes what a function opened itself, on every way out.
class CZipGuard
{
public:
    // Takes over a handle that may be null; the destructor closes it.
    explicit CZipGuard(unzFile h)
        : m_h(h)
    {
    }
    ~CZipGuard()
    {
        if (m_h)
            unzClose(m_h);
    }
    CZipGuard(const CZipGuard&) = delete;
    CZipGuard& operator=(const CZipGuard&) = delete;

private:
    unzFile m_h;
};

class CEntryGuard
{
public:
    explicit CEntryGuard(unzFile h)
        : m_h(h)
    {
    }
    // Closes the entry when a function leaves early, so the archive can open another.
    ~CEntryGuard()
    {
        if (m_h)
            unzCloseCurrentFile(m_h);
    }
    // Closes now; UNZ_CRCERROR when the data did not match its checksum.
    int Close()
    {
        // Disarms the guard first, so the destructor does not close the entry a second time.
        unzFile h = m_h;
        m_h = nullptr;
        return unzCloseCurrentFile(h);
    }
    CEntryGuard(const CEntryGuard&) = delete;
    CEntryGuard& operator=(const CEntryGuard&) = delete;

private:
    unzFile m_h;
};

// An output file that is removed unless the extraction completes.
class COutFile
{
public:
    // Opens for writing at once, truncating any existing file; Get() is null when that fails.
    explicit COutFile(const std::string& path)
        : m_path(path)
        , m_fp(std::fopen(path.c_str(), "wb"))
    {
    }
    // An output still held here was never committed, so it is closed and its partial file deleted.
    ~COutFile()
    {
        if (m_fp) {
            VoveDer::CloseFile(m_fp, m_path);
            if (unlink(m_path.c_str()) != 0)
                RVLOG_ERROR("cannot remove %s: %s", m_path.c_str(), std::strerror(errno));
        }
    }
    std::FILE* Get() const { return m_fp; }
    // Precondition: Get() was not null. A failed close also deletes the file, since its data may
    // be incomplete.
    bool Commit()
    {
        std::FILE* fp = m_fp;
        m_fp = nullptr;
        if (std::fclose(fp) != 0) {
            unlink(m_path.c_str());
            return false;
        }
        return true;
    }
    COutFile(const COutFile&) = delete;
    COutFile& operator=(const COutFile&) = delete;

private:
    std::string m_path;
    std::FILE* m_fp;
};

// An absolute name or a ".." component would leave the destination.
bool IsUnsafeName(const std::string& name)
{
    // Both '/' and '\\' count as separators. "a/../b" splits into "a", "..", "b" and is refused;
    // "a..b/c" is kept, since only a whole ".." part counts. An empty name passes.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = name.find_first_of("/\\", start);
        std::string part = name.substr(start, end == std::string::npos ? end : end - start);
        if (part == "..")
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// Reads the current entry's information with its name; refuses names that
// do not fit the buffer.
bool CurrentInfo(unzFile h, size_t nNameSize, unz_file_info64& info, std::string& name)
{
    // Zero-filled, so the name is never read past what minizip wrote.
    std::vector<char> buf(nNameSize, '\0');
    if (unzGetCurrentFileInfo64(h, &info, buf.data(), static_cast<uLong>(nNameSize), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        return false;
    // If the stored length does not fit with room to spare, only part of the name was copied; with
    // 1024, names up to 1023 bytes pass.
    if (info.size_filename >= nNameSize)
        return false;
    name.assign(buf.data(), info.size_filename);
    return true;
}

// minizip cannot open an archive that is nothing but its end record (the
// record is never looked for at offset 0); such a file is an empty archive.
bool IsEmptyArchive(const char* pszZipPath)
{
    // A null path counts as not empty.
    std::FILE* fp = pszZipPath ? std::fopen(pszZipPath, "rb") : nullptr;
    if (fp == nullptr)
        return false;
    unsigned char rec[22];
    // The first 22 bytes must be an end record: its signature, with both entry counts at bytes 8
    // to 11 zero.
    bool bEmpty = std::fread(rec, 1, sizeof(rec), fp) == sizeof(rec) &&
                  std::memcmp(rec, "PK\x05\x06", 4) == 0 && (rec[8] | rec[9] | rec[10] | rec[11]) == 0;
    if (bEmpty) {
        // Bytes 20 and 21 hold the little-endian comment length; the file must be exactly the
        // record plus that comment, e.g. 22 + 5 = 27 bytes for a five-byte comment.
        long nComment = rec[20] | (rec[21] << 8);
        bEmpty = std::fseek(fp, 0, SEEK_END) == 0 && std::ftell(fp) == 22 + nComment;
    }
    // A failed close makes the result false even for an empty archive.
    return VoveDer::CloseFile(fp, pszZipPath) && bEmpty;
}

}  // namespace

FileInfoBlock::FileInfoBlock()
{
    // A zeroed position until a listing fills it in.
    pos.pos_in_zip_directory = 0;
    pos.num_of_file = 0;
}

int ZipExtractCurrentFile(void* hZip, const char* pszDestFolder, int nFlatten)
{
    unzFile h = static_cast<unzFile>(hZip);
    unz_file_info64 info;
    std::string name;
    // Precondition: h is positioned on an entry. Unsafe names are refused before anything is
    // opened or created.
    if (h == nullptr || !CurrentInfo(h, kExtractNameSize, info, name) || IsUnsafeName(name))
        return 0;
    if (unzOpenCurrentFile(h) != UNZ_OK)
        return 0;
    CEntryGuard entry(h);

    // A null or empty destination writes relative to the current folder; otherwise one separator
    // is appended if missing.
    std::string outPath = pszDestFolder ? pszDestFolder : "";
    if (!outPath.empty() && outPath.back() != '/' && outPath.back() != '\\')
        outPath += '/';

    // Flattening keeps only what follows the last '/', or the last '\\' when there is no '/';
    // "d/e/f.txt" becomes "f.txt".
    if (nFlatten) {
        std::string::size_type cut = name.rfind('/');
        if (cut == std::string::npos)
            cut = name.rfind('\\');
        if (cut != std::string::npos)
            name.erase(0, cut + 1);
    }

    // Creates each folder on the way, ignoring mkdir failures such as an existing folder. For
    // "d/e/f.txt" under "out": "out/d/", "out/d/e/", then the file "out/d/e/f.txt".
    std::string::size_type start = 0, sep;
    while ((sep = name.find_first_of("/\\", start)) != std::string::npos) {
        outPath.append(name, start, sep + 1 - start);
        mkdir(outPath.c_str(), 0775);
        start = sep + 1;
    }
    // A name ending in a separator, or an empty name, is a folder with nothing to write.
    if (start == name.size())
        return 1;  // a folder entry
    outPath.append(name, start, std::string::npos);

    COutFile out(outPath);
    if (out.Get() == nullptr)
        return 0;
    std::vector<char> piece(kPieceSize);
    uint64_t nTotal = 0;
    for (;;) {
        int n = unzReadCurrentFile(h, piece.data(), static_cast<unsigned>(piece.size()));
        // Any early return leaves out uncommitted, so its destructor deletes the partial file, and
        // entry closes the entry.
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        if (std::fwrite(piece.data(), 1, static_cast<size_t>(n), out.Get()) !=
            static_cast<size_t>(n))
            return 0;
        nTotal += static_cast<uint64_t>(n);
    }
    // The byte count must equal the stated size and closing must pass the checksum check before
    // the file is kept.
    if (nTotal != info.uncompressed_size || entry.Close() != UNZ_OK)
        return 0;
    return out.Commit() ? 1 : 0;
}

int ZipExtract(const char* pszZipPath, const char* pszDestFolder)
{
    unzFile h = unzOpen64(pszZipPath);
    if (h == nullptr) {
        if (!IsEmptyArchive(pszZipPath))
            return 0;
        // An empty archive still creates the destination folder and counts as success.
        mkdir(pszDestFolder ? pszDestFolder : "", 0775);
        return 1;
    }
    CZipGuard guard(h);
    unz_global_info64 gi;
    if (unzGetGlobalInfo64(h, &gi) != UNZ_OK)
        return 0;
    // The folder may exist already, so the result is not checked.
    mkdir(pszDestFolder ? pszDestFolder : "", 0775);
    for (ZPOS64_T i = 0; i < gi.number_entry; ++i) {
        // Entries keep their folders; the first failure stops the loop and leaves files already
        // written in place.
        if (!ZipExtractCurrentFile(h, pszDestFolder, 0))
            return 0;
        // Moves on only between entries, so the last entry never asks for a next one.
        if (i + 1 < gi.number_entry && unzGoToNextFile(h) != UNZ_OK)
            return 0;
    }
    return 1;
}

int ZipExtract(void* hZip, void* pPosition, const char* pszDestFolder)
{
    unzFile h = static_cast<unzFile>(hZip);
    // Jumps to a position taken from a listing, then extracts that entry flattened into the
    // destination.
    if (h == nullptr || pPosition == nullptr ||
        unzGoToFilePos64(h, static_cast<const unz64_file_pos*>(pPosition)) != UNZ_OK)
        return 0;
    return ZipExtractCurrentFile(h, pszDestFolder, 1);
}

int ZipExtract(const char* pszZipPath, void* pPosition, const char* pszDestFolder)
{
    // Opens its own handle for this one extraction; guard closes it on return.
    unzFile h = unzOpen64(pszZipPath);
    if (h == nullptr)
        return 0;
    CZipGuard guard(h);
    return ZipExtract(static_cast<void*>(h), pPosition, pszDestFolder);
}

int ZipExtract(void* hZip, void* pPosition, std::vector<unsigned char>& out)
{
    unzFile h = static_cast<unzFile>(hZip);
    unz_file_info64 info;
    std::string name;
    if (h == nullptr || pPosition == nullptr ||
        unzGoToFilePos64(h, static_cast<const unz64_file_pos*>(pPosition)) != UNZ_OK ||
        !CurrentInfo(h, kExtractNameSize, info, name))
        return 0;
    // Checked before opening, so a forged size cannot lead to a huge allocation.
    if (info.uncompressed_size > kMaxInMemory)
        return 0;
    if (unzOpenCurrentFile(h) != UNZ_OK)
        return 0;
    CEntryGuard entry(h);

    // Grows with the data actually read, never past the stated size.
    std::vector<unsigned char> data;
    try {
        // Reserves at most 1 MiB up front; a stated size of 5 MiB reserves 1 MiB and grows as data
        // arrives.
        data.reserve(static_cast<size_t>(std::min<uint64_t>(info.uncompressed_size, 1u << 20)));
        std::vector<unsigned char> piece(kPieceSize);
        for (;;) {
            int n = unzReadCurrentFile(h, piece.data(), static_cast<unsigned>(piece.size()));
            if (n < 0)
                return 0;
            if (n == 0)
                break;
            // More data than stated is refused at once.
            if (data.size() + static_cast<size_t>(n) > info.uncompressed_size)
                return 0;
            data.insert(data.end(), piece.begin(), piece.begin() + n);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as failure.
        return 0;
    }
    if (data.size() != info.uncompressed_size || entry.Close() != UNZ_OK)
        return 0;
    // out changes only on success; on any failure it keeps its old content.
    out.swap(data);
    return 1;
}

int ZipGetFileList(void* hZip, FileInfoList& list, const char* pszFolderFilter)
{
    unzFile h = static_cast<unzFile>(hZip);
    // Cleared first; a null handle gives an empty list with result 1.
    list.clear();
    if (h == nullptr)
        return 1;
    // Starts from the first entry whatever the handle's current one is.
    unzGoToFirstFile(h);
    unz64_file_pos pos;
    // The walk ends when reading the position fails or there is no next entry.
    while (unzGetFilePos64(h, &pos) == UNZ_OK) {
        std::vector<char> nameBuf(kListNameSize, '\0');
        std::vector<char> extra(kListExtraSize), comment(kListExtraSize);
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(h, &info, nameBuf.data(), static_cast<uLong>(nameBuf.size()),
                                    extra.data(), static_cast<uLong>(extra.size()), comment.data(),
                                    static_cast<uLong>(comment.size())) != UNZ_OK)
            break;
        // A name that does not fit the buffer is left out rather than cut.
        if (info.size_filename < kListNameSize) {
            std::string name(nameBuf.data(), info.size_filename);
            FileInfoBlock block;
            // Splits at the last '/': "docs/a.txt" gives folder "docs" and name "a.txt"; "top.txt"
            // has an empty folder.
            std::string::size_type slash = name.rfind('/');
            if (slash == std::string::npos) {
                block.strFileName = name;
            } else {
                block.strFolder = name.substr(0, slash);
                block.strFileName = name.substr(slash + 1);
            }
            block.pos.pos_in_zip_directory = pos.pos_in_zip_directory;
            block.pos.num_of_file = pos.num_of_file;
            // The filter compares the whole folder ignoring case; an empty filter matches only
            // root entries and null matches all. Keys are folder + "/" + name, so "top.txt"
            // becomes "/top.txt", and a later entry with the same key replaces an earlier one.
            if (pszFolderFilter == nullptr ||
                strcasecmp(block.strFolder.c_str(), pszFolderFilter) == 0)
                list[block.strFolder + "/" + block.strFileName] = block;
        }
        if (unzGoToNextFile(h) != UNZ_OK)
            break;
    }
    // Rewinds so the handle is left on the first entry for its next user.
    unzGoToFirstFile(h);
    return 1;
}

int ZipGetFileList(const char* pszZipPath, FileInfoList& list, const char* pszFolderFilter)
{
    list.clear();
    unzFile h = unzOpen64(pszZipPath);
    // An unopenable file is a failure unless it is an empty archive.
    if (h == nullptr)
        return IsEmptyArchive(pszZipPath) ? 1 : 0;
    CZipGuard guard(h);
    return ZipGetFileList(static_cast<void*>(h), list, pszFolderFilter);
}

int ZipAddFile(void*, const char*, const char*, bool)
{
    return 1;
}

int ZipAppendFiles(const char*, const char*, std::vector<const char*>)
{
    return 1;
}

int ZipAddFiles(void*, const char*, const char*, bool)
{
    return 1;
}

int ZipCompress(const char*, const char*, const char*, bool)
{
    return 1;
}

ZlibWrap::ZlibWrap()
    : m_hZip(nullptr)
{
}

ZlibWrap::~ZlibWrap() = default;

// Keeps only the listing filtered by pszFolderFilter, so only entries in that folder can later be
// extracted.
int ZlibWrap::Open(const char* pszZipPath, const char* pszFolderFilter)
{
    unzFile h = unzOpen64(pszZipPath);
    if (h == nullptr) {
        if (!IsEmptyArchive(pszZipPath))
            return 0;
        // An empty archive leaves m_hZip as it was, so after a first Open Extract returns 0.
        m_listFiles.clear();  // open, with nothing to read
        return 1;
    }
    ZipGetFileList(static_cast<void*>(h), m_listFiles, pszFolderFilter);
    m_hZip = h;
    return 1;
}

int ZlibWrap::Close()
{
    // A second Close does nothing.
    if (m_hZip != nullptr) {
        unzClose(static_cast<unzFile>(m_hZip));
        m_hZip = nullptr;
    }
    return 1;
}

int ZlibWrap::Extract(const char* pszName, const char* pszDestFolder)
{
    if (m_hZip == nullptr)
        return 0;
    const std::string name = pszName ? pszName : "";
    // A name without '*' or '?' is an exact key such as "docs/a.txt" or "/top.txt".
    if (!name.empty() && name.find_first_of("*?") == std::string::npos) {
        FileInfoList::iterator it = m_listFiles.find(name);
        if (it == m_listFiles.end())
            return 0;
        return ZipExtract(m_hZip, &it->second.pos, pszDestFolder);
    }
    // Otherwise the pattern is matched against file names only, not folders, and an empty or null
    // name takes every listed entry; the result counts successful extractions, each flattened.
    int nCount = 0;
    for (FileInfoList::iterator it = m_listFiles.begin(); it != m_listFiles.end(); ++it) {
        if (!name.empty() &&
            !FileNameWildCompare(name.c_str(), it->second.strFileName.c_str()))
            continue;
        nCount += ZipExtract(m_hZip, &it->second.pos, pszDestFolder);
    }
    return nCount;
}

int ZlibWrap::Extract(const char* pszKey, std::vector<unsigned char>& out)
{
    if (m_hZip == nullptr || pszKey == nullptr)
        return 0;
    // Exact key lookup; wildcards are not expanded here.
    FileInfoList::iterator it = m_listFiles.find(pszKey);
    if (it == m_listFiles.end())
        return 0;
    return ZipExtract(m_hZip, &it->second.pos, out);
}

// '?' matches one character and '*' any run, case-sensitive; returns 1 on a match.
int ZlibWrap::FileNameWildCompare(const char* pszPattern, const char* pszName)
{
    const char* p = pszPattern;
    const char* n = pszName;
    // Up to the first '*' every character must match or be '?'.
    while (*n && *p != '*') {
        if (*p != *n && *p != '?')
            return 0;
        ++p;
        ++n;
    }
    const char* pMark = nullptr;
    const char* nMark = nullptr;
    while (*n) {
        if (*p == '*') {
            if (!*++p)
                return 1;
            // Remembers where to resume: just after the star in the pattern, and one character
            // further in the name on each retry.
            pMark = p;
            nMark = n + 1;
        } else if (*p == *n || *p == '?') {
            ++p;
            ++n;
        } else if (pMark != nullptr) {
            // On a mismatch the star takes one more character and matching restarts. For "*.txt"
            // against "a.txt": '.' fails on 'a', the star takes "a", and ".txt" then matches.
            p = pMark;
            n = nMark++;
        } else {
            return 0;
        }
    }
    // Trailing stars match the empty rest; anything else left in the pattern means no match.
    while (*p == '*')
        ++p;
    return *p ? 0 : 1;
}

}  // namespace ZlibWrap

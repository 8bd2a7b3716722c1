// The kinds of file a request path names, the MIME table, and the check
// that keeps a request path inside the folder it is looked up in.
#pragma once

#include <string>

namespace web {

// ClassifyFileKind results: the text after the last "." of the path.
enum FileKind {
    kFileHtm = 0,
    kFileXml = 1,
    kFileGif = 2,
    kFilePng = 3,
    kFileXsl = 4,
    kFileIco = 5,
    kFileBmp = 6,
    kFileJpg = 7,
    kFileLog = 8,
    kFileJar = 9,
    kFileJs = 10,
    kFileClass = 11,
    kFileRec = 12,
    kFileOther = 13,
};

int ClassifyFileKind(const std::string& path);

// The content type for the extension of the path (exact, case counts);
// empty without a "." or for an extension the table does not know.
std::string GetContentType(const std::string& path);

// True when the path, as it will be appended to a folder and opened, cannot
// leave that folder or name something else on the way: no ".." anywhere, no
// backslash, no colon, no NUL byte, and not empty.
bool IsSafeRelativePath(const std::string& path);

}  // namespace web

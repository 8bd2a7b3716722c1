/*
 * Tells from the text of a path which kind of file it names, which content type goes with it, and
 * whether it may be appended to a folder; no file is opened. ClassifyFileKind and GetContentType
 * both cut the path at its last dot with Extension and then look the result up by exact text, each
 * in its own table. The MIME table is built once and only read afterwards, so lookups need no
 * lock.
 */
#include "web/http/static_files.h"

#include <map>

namespace web {

namespace {

// The last dot of the whole path counts, not that of its final part: "a/b.gif" gives "gif", but
// "v1.2/readme" gives "2/readme", which neither table holds. A path ending in a dot sets found and
// gives an empty text.
std::string Extension(const std::string& path, bool& found) {
    size_t dot = path.rfind('.');
    found = dot != std::string::npos;
    return found ? path.substr(dot + 1) : std::string();
}

// Built on first use, which the server start-up reaches before any client
// thread exists (the static-file road runs it from the first answer on);
// function-local statics are also initialised safely across threads.
const std::map<std::string, std::string>& MimeTable() {
    static const std::map<std::string, std::string>* table = [] {
        struct Row {
            const char* type;
            std::initializer_list<const char*> extensions;
        };
        static const Row rows[] = {
            {"application/xml", {"xsl", "xml"}},
            {"application/octet-stream", {"log", "bin", "dll", "exe"}},
            {"application/msword", {"doc"}},
            {"application/pdf", {"pdf"}},
            {"application/pkcs7-mime", {"p7c"}},
            {"application/postscript", {"ai", "eps", "ps"}},
            {"application/rtf", {"rtf"}},
            {"application/vnd.fdf", {"fdf"}},
            {"application/x-arj", {"arj"}},
            {"application/x-gzip", {"gz"}},
            {"application/x-java-class", {"class"}},
            {"application/x-javascript", {"js"}},
            {"application/x-lzh", {"lzh"}},
            {"application/x-ms-shortcut", {"lnk"}},
            {"application/x-tar", {"tar"}},
            {"application/x-winhelp", {"hlp"}},
            {"application/x-x509-ca-cert", {"cer"}},
            {"application/zip", {"zip"}},
            {"application/x-compressed", {"cab"}},
            {"audio/aiff", {"aif", "aifc", "aiff"}},
            {"audio/basic", {"au", "snd"}},
            {"audio/midi", {"mid", "rmi"}},
            {"audio/mpeg", {"mp3"}},
            {"audio/voxware", {"vox"}},
            {"audio/wav", {"wav"}},
            {"audio/x-pn-realaudio", {"ra", "ram"}},
            {"image/bmp", {"bmp"}},
            {"image/gif", {"gif"}},
            {"image/png", {"png"}},
            {"image/jpeg", {"jpeg", "jpg"}},
            {"image/tiff", {"tif", "tiff"}},
            {"image/xbm", {"xbm"}},
            {"model/vrml", {"wrl"}},
            {"text/html", {"htm", "html"}},
            {"text/plain", {"c", "cpp", "def", "h", "txt"}},
            {"text/richtext", {"rtx"}},
            {"text/x-java-source", {"java"}},
            {"text/css", {"css"}},
            {"video/mpeg", {"mpeg", "mpg", "mpe"}},
            {"video/msvideo", {"avi"}},
            {"video/quicktime", {"mov", "qt"}},
            {"wwwserver/html-ssi", {"shtml"}},
            {"wwwserver/isapi", {"asa", "asp", "cfm", "dbm", "isa"}},
        };
        auto* built = new std::map<std::string, std::string>;  // never destroyed: used during exit
        for (const Row& row : rows) {
            // An extension listed twice would take the type of the later row, since each
            // assignment replaces the one before.
            for (const char* extension : row.extensions) (*built)[extension] = row.type;
        }
        return built;
    }();
    return *table;
}

}  // namespace

int ClassifyFileKind(const std::string& path) {
    bool found = false;
    std::string extension = Extension(path, found);
    if (!found) return kFileOther;
    struct Row {
        const char* extension;
        int kind;
    };
    // Kept apart from the MIME table, and the two do not match entry for entry: "ico" has a kind
    // here but no content type, while "jpeg" has a content type but comes out as kFileOther.
    static const Row kinds[] = {
        {"gif", kFileGif}, {"png", kFilePng}, {"xml", kFileXml},  {"xsl", kFileXsl},     {"ico", kFileIco},
        {"log", kFileLog}, {"js", kFileJs},   {"bmp", kFileBmp},  {"jpg", kFileJpg},     {"htm", kFileHtm},
        {"jar", kFileJar}, {"class", kFileClass}, {"rec", kFileRec},
    };
    for (const Row& row : kinds) {
        if (extension == row.extension) return row.kind;
    }
    return kFileOther;
}

std::string GetContentType(const std::string& path) {
    bool found = false;
    std::string extension = Extension(path, found);
    if (!found) return std::string();
    const auto& table = MimeTable();
    auto it = table.find(extension);
    return it == table.end() ? std::string() : it->second;
}

bool IsSafeRelativePath(const std::string& path) {
    if (path.empty()) return false;
    // Refuses two dots anywhere, not just as a step of the path, so a plain name such as "a..b" is
    // turned down too.
    if (path.find("..") != std::string::npos) return false;
    for (char c : path) {
        // A NUL would end the name early in a C-style open call, and the file opened would not be
        // the one checked.
        if (c == '\\' || c == ':' || c == '\0') return false;
    }
    return true;
}

}  // namespace web

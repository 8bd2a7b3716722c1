#include "web/render/page_renderer.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/base/log.h"

namespace web {

namespace {

// What the thread that parses or renders may read, and where it notes the
// files a parse loaded. Set for the length of one parse or transform.
struct LoadScope {
    const std::string* folder = nullptr;
    std::vector<StyleSheetFileStamp>* loaded = nullptr;
    std::string firstError;
};
thread_local LoadScope* tScope = nullptr;

class ScopeGuard {
public:
    explicit ScopeGuard(LoadScope* scope) : previous_(tScope) { tScope = scope; }
    ~ScopeGuard() { tScope = previous_; }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    LoadScope* previous_;
};

xsltDocLoaderFunc gLibraryLoader = nullptr;
xsltSecurityPrefsPtr gSecurity = nullptr;

// The libraries' messages go to the scope's first error (for the one
// console line of a stylesheet that fails), never to the process's stderr.
void CollectError(void*, const char* format, ...) {
    LoadScope* scope = tScope;
    if (!scope || !scope->firstError.empty()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    scope->firstError = line;
}

void CollectStructuredError(void*, xmlErrorPtr error) {
    if (error && error->message) CollectError(nullptr, "%s", error->message);
}

// The local path a URI of a load names, with "." and ".." segments folded;
// empty for anything that is not a plain local file.
std::string LocalPath(const char* uri) {
    if (!uri) return std::string();
    std::string text(uri);
    if (text.rfind("file://", 0) == 0) {
        char* unescaped = xmlURIUnescapeString(text.c_str() + 7, 0, nullptr);
        if (!unescaped) return std::string();
        text = unescaped;
        xmlFree(unescaped);
        if (text.rfind("localhost/", 0) == 0) text.erase(0, 9);
    }
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return std::string();
    std::vector<std::string> parts;
    size_t at = 1;
    while (at <= text.size()) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        std::string part = text.substr(at, slash - at);
        if (part == "..") {
            if (parts.empty()) return std::string();
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string path;
    for (const auto& part : parts) path += "/" + part;
    return path;
}

bool InsideScopeFolder(const std::string& path) {
    LoadScope* scope = tScope;
    if (!scope || !scope->folder || path.empty()) return false;
    const std::string& folder = *scope->folder;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

StyleSheetFileStamp StampOf(const std::string& path) { return StyleSheetFileStamp{path, os::ReadFileStamp(path)}; }

// Every load of a stylesheet, an import or include, and document(): only a
// plain file of the scope's folder, parsed without the network and without
// a DTD or external entities.
xmlDocPtr GuardedLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) {
    std::string path = LocalPath(reinterpret_cast<const char*>(uri));
    if (!InsideScopeFolder(path)) {
        CollectError(nullptr, "%s may not be read", uri ? reinterpret_cast<const char*>(uri) : "(none)");
        return nullptr;
    }
    if (type != XSLT_LOAD_DOCUMENT && tScope->loaded) tScope->loaded->push_back(StampOf(path));
    int safe = (options | XML_PARSE_NONET) & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                                XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    return gLibraryLoader(reinterpret_cast<const xmlChar*>(path.c_str()), dict, safe, context, type);
}

int AllowReadInFolder(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    return InsideScopeFolder(LocalPath(value)) ? 1 : 0;
}

void DoInit() {
    xmlInitParser();
    xsltInit();
    // xsltproc registers the EXSLT functions too; the stylesheets render
    // the same here. exsl:document is a write, which the prefs forbid.
    exsltRegisterAll();
    xmlThrDefSetGenericErrorFunc(nullptr, CollectError);
    xmlThrDefSetStructuredErrorFunc(nullptr, CollectStructuredError);
    xmlSetGenericErrorFunc(nullptr, CollectError);
    xmlSetStructuredErrorFunc(nullptr, CollectStructuredError);
    xsltSetGenericErrorFunc(nullptr, CollectError);
    gLibraryLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(GuardedLoader);
    gSecurity = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_READ_FILE, AllowReadInFolder);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(gSecurity);
}

// libxml2 keeps the error handlers per thread: a client thread sets them
// before its first parse.
void QuietThread() {
    thread_local bool quiet = false;
    if (quiet) return;
    xmlSetGenericErrorFunc(nullptr, CollectError);
    xmlSetStructuredErrorFunc(nullptr, CollectStructuredError);
    quiet = true;
}

int AppendToString(void* context, const char* bytes, int length) {
    static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

// What xsltSaveResultToString makes of the result, written straight into
// out, without the library's growing buffer and its copy.
bool SaveResult(xmlDocPtr result, xsltStylesheetPtr style, std::string& out) {
    if (!result->children || (result->children->type == XML_DTD_NODE && !result->children->next)) return true;
    const xmlChar* encoding = nullptr;
    XSLT_GET_IMPORT_PTR(encoding, style, encoding)
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (encoding) {
        encoder = xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
        if (encoder && xmlStrEqual(reinterpret_cast<const xmlChar*>(encoder->name),
                                   reinterpret_cast<const xmlChar*>("UTF-8")))
            encoder = nullptr;
    }
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(AppendToString, nullptr, &out, encoder);
    if (!buffer) {
        if (encoder) xmlCharEncCloseFunc(encoder);
        return false;
    }
    int written = xsltSaveResultTo(buffer, result, style);
    int closed = xmlOutputBufferClose(buffer);
    return written >= 0 && closed >= 0;
}

}  // namespace

void InitPageRendering() {
    static std::once_flag once;
    std::call_once(once, DoInit);
}

bool AcceptsHtml(const std::string& accept) {
    size_t at = 0;
    while (at <= accept.size()) {
        size_t comma = accept.find(',', at);
        if (comma == std::string::npos) comma = accept.size();
        std::string item = accept.substr(at, comma - at);
        at = comma + 1;
        size_t semi = item.find(';');
        std::string type = item.substr(0, semi);
        size_t first = type.find_first_not_of(" \t");
        size_t last = type.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        type = type.substr(first, last - first + 1);
        if (type.size() != 9 || strncasecmp(type.c_str(), "text/html", 9) != 0) continue;
        // "q=0" (also "q=0.0", "q=0.000") refuses the type.
        bool refused = false;
        while (semi != std::string::npos) {
            size_t next = item.find(';', semi + 1);
            std::string param = item.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
            size_t p = param.find_first_not_of(" \t");
            if (p != std::string::npos && (param[p] == 'q' || param[p] == 'Q')) {
                size_t eq = param.find('=', p);
                if (eq != std::string::npos) {
                    std::string value = param.substr(eq + 1);
                    value.erase(0, value.find_first_not_of(" \t"));
                    refused = !value.empty() && std::strtod(value.c_str(), nullptr) == 0.0 && value[0] == '0';
                }
            }
            semi = next;
        }
        if (!refused) return true;
    }
    return false;
}

struct StyleSheetCache::Compiled {
    xsltStylesheetPtr style = nullptr;             // null: the stylesheet failed to parse
    std::vector<StyleSheetFileStamp> files;         // the stylesheet first, then what it loaded
    ~Compiled() {
        if (style) xsltFreeStylesheet(style);
    }
};

StyleSheetCache::StyleSheetCache(const std::string& folder)
    : folder_(std::filesystem::absolute(folder).lexically_normal().string()) {
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
    InitPageRendering();
}

StyleSheetCache::~StyleSheetCache() = default;

std::shared_ptr<const StyleSheetCache::Compiled> StyleSheetCache::Lookup(const std::string& name) {
    std::shared_ptr<const Compiled> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(name);
        if (it != entries_.end()) entry = it->second;
    }
    if (entry) {
        bool same = true;
        for (const auto& file : entry->files) {
            if (!(StampOf(file.path) == file)) {
                same = false;
                break;
            }
        }
        if (same) return entry;
    }

    // Parsed outside the lock: other pages render meanwhile. Two threads
    // that find the same change both parse; the last one is kept.
    auto fresh = std::make_shared<Compiled>();
    std::string path = folder_ + name;
    LoadScope scope;
    scope.folder = &folder_;
    scope.loaded = &fresh->files;
    {
        ScopeGuard guard(&scope);
        ++parses_;
        fresh->style = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(path.c_str()));
    }
    if (fresh->files.empty() || fresh->files.front().path != path) fresh->files.insert(fresh->files.begin(), StampOf(path));
    if (!fresh->style) {
        std::string line = "Stylesheet " + name + " could not be parsed, its pages go out as XML";
        if (!scope.firstError.empty()) line += ": " + scope.firstError;
        engine::ConsoleWriteLine(line.c_str());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[name] = fresh;
    return fresh;
}

bool StyleSheetCache::Render(const std::string& name, std::string_view xml, RenderedPage& out) {
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos ||
        name.find_first_of(std::string("\\:\0", 3)) != std::string::npos)
        return false;
    QuietThread();
    std::shared_ptr<const Compiled> compiled = Lookup(name);
    if (!compiled || !compiled->style) return false;
    xsltStylesheetPtr style = compiled->style;

    LoadScope scope;
    scope.folder = &folder_;
    ScopeGuard guard(&scope);
    // The page itself: no DTD, no entities, no network. Its base is the
    // stylesheet folder, so a relative document() stays there. The page is
    // only read, so its short texts may live inside their nodes (fewer
    // allocations).
    std::string base = folder_ + "page.xml";
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), base.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_COMPACT);
    if (!doc) return false;
    bool ok = false;
    xsltTransformContextPtr context = xsltNewTransformContext(style, doc);
    if (context) {
        xsltSetCtxtSecurityPrefs(gSecurity, context);
        xmlDocPtr result = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, context);
        if (result && context->state != XSLT_STATE_ERROR && context->state != XSLT_STATE_STOPPED) {
            std::string bytes;
            bytes.reserve(2 * xml.size() + 4096);
            if (SaveResult(result, style, bytes)) {
                out.bytes = std::move(bytes);
                const xmlChar* encoding = nullptr;
                XSLT_GET_IMPORT_PTR(encoding, style, encoding)
                out.contentType = std::string("text/html; charset=") +
                                  (encoding ? reinterpret_cast<const char*>(encoding) : "UTF-8");
                ok = true;
            }
        }
        if (result) xmlFreeDoc(result);
        xsltFreeTransformContext(context);
    }
    xmlFreeDoc(doc);
    return ok;
}

}  // namespace web

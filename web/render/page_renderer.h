// web/render: the server's stand-in for a browser that applies a page's
// stylesheet itself. The console's pages stay XML named by their stylesheet;
// a request that asks for HTML gets what xsltproc makes of the page with
// that stylesheet. Uses engine/base (the console line), platform/os (file
// stamps) and libxslt only.
//
// Stylesheets are parsed once and shared read-only by every client thread;
// each transform has a context of its own. Nothing here may read outside the
// stylesheet folder, write a file or reach the network.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/file_stamp.h"

namespace web {

// The libraries' global set-up: once, before any thread renders (the
// first call does it, later calls return at once).
void InitPageRendering();

// What a stylesheet was parsed from: one file, as it was then. A file that
// could not be read has a stamp of all 0.
struct StyleSheetFileStamp {
    std::string path;
    os::FileStamp stamp;
    bool operator==(const StyleSheetFileStamp&) const = default;
};

// The rendered page: the bytes and their content type.
struct RenderedPage {
    std::string bytes;
    std::string contentType;
};

class StyleSheetCache {
public:
    // folder: the only folder (ending in "/") that stylesheets, the files
    // they import or include, and document() may read.
    explicit StyleSheetCache(const std::string& folder);
    ~StyleSheetCache();
    StyleSheetCache(const StyleSheetCache&) = delete;
    StyleSheetCache& operator=(const StyleSheetCache&) = delete;

    // Applies the stylesheet file named (relative to the folder) to the XML.
    // False, and out untouched, when the name could leave the folder, the
    // stylesheet cannot be read or parsed, or the transform fails: the
    // caller then answers the XML. A stylesheet that fails to parse logs one
    // console line, and is tried again only once one of its files changed.
    // Safe from several threads at once.
    bool Render(const std::string& name, std::string_view xml, RenderedPage& out);

    // How many times a stylesheet file was parsed since construction.
    long ParseCount() const { return parses_.load(); }

private:
    struct Compiled;
    std::shared_ptr<const Compiled> Lookup(const std::string& name);

    std::string folder_;
    std::mutex mutex_;  // guards entries_ only; never held while parsing or rendering
    std::unordered_map<std::string, std::shared_ptr<const Compiled>> entries_;
    std::atomic<long> parses_{0};
};

// True when an Accept header's value names text/html (with a quality other
// than 0): what every browser navigation sends.
bool AcceptsHtml(const std::string& accept);

}  // namespace web

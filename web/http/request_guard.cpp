#include "web/http/request_guard.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/os/winsock.h"

namespace web {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "name", "name:port", "[v6]" or "[v6]:port": the name, lower-case, with a
// trailing dot dropped; and the port text after the name (empty: none).
void SplitHost(const std::string& text, std::string* name, std::string* port) {
    std::string n = text, p;
    if (!n.empty() && n[0] == '[') {
        size_t close = n.find(']');
        p = close == std::string::npos ? "" : n.substr(close + 1);
        n = close == std::string::npos ? n.substr(1) : n.substr(1, close - 1);
        if (!p.empty() && p[0] == ':') p.erase(0, 1);
    } else {
        size_t colon = n.rfind(':');
        if (colon != std::string::npos) {
            p = n.substr(colon + 1);
            n.resize(colon);
        }
    }
    n = Lower(n);
    if (!n.empty() && n.back() == '.') n.pop_back();
    *name = n;
    *port = p;
}

bool IsIpAddress(const std::string& name) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, name.c_str(), bytes) == 1 || inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

bool IsMachineName(const std::string& name) {
    char own[256] = {};
    if (gethostname(own, sizeof own - 1) == 0) {
        std::string full = Lower(own);
        // The machine's name, with or without its domain.
        if (name == full || name == full.substr(0, full.find('.'))) return true;
    }
    const char* more = std::getenv("ZEM_HOST_NAMES");
    if (!more) return false;
    std::string list = more;
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start), ignored;
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        SplitHost(item, &item, &ignored);
        if (!item.empty() && item == name) return true;
        start = comma + 1;
    }
    return false;
}

// The host part ("name:port") of an origin or URL: "http://name:port/path".
std::string AuthorityOf(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

}  // namespace

bool IsOwnHostName(const std::string& hostHeader) {
    if (hostHeader.empty()) return true;
    std::string name, port;
    SplitHost(hostHeader, &name, &port);
    if (name.empty()) return false;
    return IsIpAddress(name) || name == "localhost" || IsMachineName(name);
}

bool IsStateChanging(const HttpRequest& request) {
    std::string func;
    return request.method == HttpRequest::kPost || request.GetParam("func", func);
}

bool ComesFromAnotherSite(const HttpRequest& request) {
    std::string from;
    // Our own pages send no Referer, and under that policy a browser posts
    // their forms with "Origin: null", which any other page can send too
    // by choosing the same policy. A browser that sends its fetch metadata
    // tells the two apart: only a page of this very origin, or the user
    // (an address typed or a bookmark), may command.
    std::string site;
    if (HttpRequest::GetHeader(request.requestText, "Sec-Fetch-Site", site) && site != "same-origin" &&
        site != "none")
        return true;
    if (!HttpRequest::GetHeader(request.requestText, "Origin", from) || from == "null") {
        if (!HttpRequest::GetHeader(request.requestText, "Referer", from)) return false;
    }
    std::string fromName, fromPort, hostName, hostPort;
    SplitHost(AuthorityOf(from), &fromName, &fromPort);
    SplitHost(request.host, &hostName, &hostPort);
    // An origin leaves out the scheme's own port; the Host header may not.
    auto portOf = [](const std::string& port) { return port.empty() ? std::string("80") : port; };
    return fromName.empty() || fromName != hostName || portOf(fromPort) != portOf(hostPort);
}

HttpAnswer BuildRefusalAnswer() {
    static const std::string page =
        "<html><head><title>Refused</title></head><body><p>This request is refused: it did not come from a "
        "page of this console.</p></body></html>";
    HttpAnswer answer;
    answer.header = FormatResponseHeader("403 Forbidden", static_cast<int>(page.size()), false, "text/html");
    answer.body = std::make_shared<const AnswerBytes>(page.begin(), page.end());
    answer.keepAlive = false;
    return answer;
}

void AddPageHeaders(std::string& header) {
    size_t end = header.rfind("\r\n\r\n");
    if (end == std::string::npos) return;
    header.insert(end, "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY");
}

}  // namespace web

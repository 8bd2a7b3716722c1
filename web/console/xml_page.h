// The XML document of every dynamic answer of the web console and the
// fragments many pages share. A builder creates one XmlPage per request; the
// CGI dispatcher adds the session block, renders and sends it, and deletes it.
#pragma once

#include <cstdint>
#include <string>

#include <tinyxml.h>

namespace engine {
struct ControllerInfoV2;
}

namespace web {

class HttpRequest;

constexpr const char* kRootElementName = "zem_morvane_page";
constexpr const char* kServerVersion = "2.1.12.0521";

// Message types of AddMessage.
constexpr int kMessageWarn = 0;
constexpr int kMessageError = 1;
constexpr int kMessageInfo = 2;
constexpr int kMessageConfirm = 3;

// Text on its way into a page: only what keeps the document well-formed
// XML survives. Bytes that are not valid UTF-8 and characters XML does not
// allow (control characters other than tab, CR and LF) are dropped; the
// printer escapes markup characters itself.
std::string CleanXmlText(const std::string& text);

// Every element the page builders create.
class PageElement : public TiXmlElement {
public:
    explicit PageElement(const std::string& name);
    // The element with one text child holding the (cleaned) text.
    PageElement(const std::string& name, const std::string& text);
    ~PageElement() override;
};

// The "session" element only.
class SessionElement : public TiXmlElement {
public:
    explicit SessionElement(const std::string& name);
    ~SessionElement() override;
};

// An element that prints itself as a processing instruction.
class XmlProcessingInstruction : public TiXmlElement {
public:
    explicit XmlProcessingInstruction(const std::string& name);
    ~XmlProcessingInstruction() override;
    void Print(FILE* file, int depth) const override;
};

// Links child at the end of parent's children. A missing child (a failed
// allocation) prints "*******Found an Error*********" and returns null, so a
// builder loses one element and not the page; a missing parent frees the
// child the same way.
TiXmlNode* LinkChild(TiXmlNode* parent, TiXmlNode* child);

// Sets an attribute whose value may come from outside.
void SetCleanAttribute(TiXmlElement* element, const char* name, const std::string& value);

class XmlPage : public TiXmlDocument {
public:
    // fileName: the page folder followed by the page's name ("arrman.xml").
    explicit XmlPage(const std::string& fileName);
    ~XmlPage() override;

    TiXmlElement* CreateRoot();
    void AddStyleSheet(const std::string& name);
    // Null when there is no root.
    TiXmlElement* SetTitle(const std::string& text);
    // Replaces the session block; id null leaves "session_id" out.
    void SetSession(bool loggedIn, const std::string* id);
    // Null when there is no root or no text.
    TiXmlElement* AddMessage(int type, const char* text, const char* yesHref = nullptr,
                             const char* noHref = nullptr);
    std::string GetFileName() const;
    // The href of the page's stylesheet instruction; empty without one.
    std::string StyleSheetName() const;

    // Exactly the bytes TiXmlDocument::SaveFile writes for this page.
    std::string Render() const;

    TiXmlElement* root = nullptr;
    TiXmlElement* session = nullptr;
    TiXmlElement* messages = nullptr;
};

// The stylesheet rule of the pages: below interface level 2 the name gets
// the prefix "old_". The first form reads the model's level.
void SetPageStyleSheet(XmlPage* page, const std::string& name);
void SetPageStyleSheet(XmlPage* page, const std::string& name, int apiLevel);

// Shared fragments: each appends one element to parent. The adapters read
// every controller's record; a page that shows its own controller's record
// too takes it from there through active (true when it was read).
bool AddAdaptersElement(const HttpRequest& request, TiXmlElement* parent, engine::ControllerInfoV2* active = nullptr);
void AddSupportElement(TiXmlElement* parent);

}  // namespace web

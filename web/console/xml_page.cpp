#include "web/console/xml_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/log.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/model/raid_system.h"
#include "web/http/http_request.h"

namespace web {

namespace {

// The character range of XML 1.0: tab, LF and CR are the only characters below 0x20, and the
// surrogate halves D800 to DFFF are no characters of their own.
bool IsXmlChar(uint32_t c) {
    if (c == 0x9 || c == 0xA || c == 0xD) return true;
    if (c < 0x20) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return c <= 0x10FFFF;
}

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are not one.
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& code) {
    // Read as unsigned, because a plain char may be signed and the mask and range tests below need
    // values 0 to 255.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    size_t length;
    uint32_t min;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // The lead byte gives the length, its own payload bits and the smallest code point that
        // needs this length. Bytes C3 A9 start with code 3, and the loop makes (3 << 6) | 0x29 =
        // 0xE9.
        length = 2, code = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, code = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, code = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid; this check also keeps the loop
    // inside the string.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms: C0 80 decodes to 0, which is below the minimum 0x80 of two bytes.
    return code < min ? 0 : length;
}

}  // namespace

std::string CleanXmlText(const std::string& text) {
    // Most texts are plain ASCII, which XML takes as it is.
    bool plain = true;
    for (unsigned char c : text) {
        // Any byte from 0x80 up needs the full check, since only decoding shows whether it belongs
        // to a valid sequence.
        if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        size_t length = DecodeUtf8(text, i, code);
        if (length == 0) {
            // Skips one byte only, so decoding can resume at the next byte: 'a', FF, 'b' becomes
            // "ab".
            ++i;
            continue;
        }
        // A well-formed sequence for a forbidden character is dropped whole, as i moves on by its
        // full length either way.
        if (IsXmlChar(code)) out.append(text, i, length);
        i += length;
    }
    return out;
}

PageElement::PageElement(const std::string& name) : TiXmlElement(name) {}

PageElement::PageElement(const std::string& name, const std::string& text) : TiXmlElement(name) {
    // Even an empty text gets a text child, so the element renders as "<a></a>" and not "<a />".
    // If the allocation fails, the element stays without a child.
    LinkChild(this, new (std::nothrow) TiXmlText(CleanXmlText(text)));
}

PageElement::~PageElement() = default;

SessionElement::SessionElement(const std::string& name) : TiXmlElement(name) {}
SessionElement::~SessionElement() = default;

XmlProcessingInstruction::XmlProcessingInstruction(const std::string& name) : TiXmlElement(name) {}
XmlProcessingInstruction::~XmlProcessingInstruction() = default;

// Serves TinyXML's own stream printing. AppendElement writes the same form for Render, so a change
// here has to be made there too.
void XmlProcessingInstruction::Print(FILE* file, int depth) const {
    for (int i = 0; i < depth; ++i) std::fputs("    ", file);
    std::fprintf(file, "<?%s", Value());
    for (const TiXmlAttribute* a = FirstAttribute(); a; a = a->Next()) {
        std::fputc(' ', file);
        a->Print(file, depth);
    }
    std::fputs(" ?>", file);
}

TiXmlNode* LinkChild(TiXmlNode* parent, TiXmlNode* child) {
    if (!child || !parent) {
        engine::ConsoleWriteLine("*******Found an Error*********");
        // Deleting null is harmless, so this one branch covers a missing child as well as a
        // missing parent.
        delete child;
        return nullptr;
    }
    // From here the parent owns the child, and the caller must not delete it.
    return parent->LinkEndChild(child);
}

void SetCleanAttribute(TiXmlElement* element, const char* name, const std::string& value) {
    if (element) element->SetAttribute(name, CleanXmlText(value));
}

XmlPage::XmlPage(const std::string& fileName) : TiXmlDocument(fileName) {
    // Linked in the constructor so that it is the first child: an XML declaration has to open the
    // document.
    LinkChild(this, new (std::nothrow) TiXmlDeclaration("1.0", "UTF-8", "no"));
}

XmlPage::~XmlPage() = default;

TiXmlElement* XmlPage::CreateRoot() {
    auto* element = new (std::nothrow) PageElement(kRootElementName);
    // On a failed allocation LinkChild returns null and root stays null, which SetTitle,
    // SetSession and AddMessage test before they touch the tree.
    root = static_cast<TiXmlElement*>(LinkChild(this, element));
    return root;
}

// Call this before CreateRoot: children keep the order in which they are linked, and the
// stylesheet instruction belongs ahead of the root element.
void XmlPage::AddStyleSheet(const std::string& name) {
    auto* instruction = new (std::nothrow) XmlProcessingInstruction("xml-stylesheet");
    if (instruction) {
        instruction->SetAttribute("type", "text/xsl");
        instruction->SetAttribute("href", CleanXmlText(name));
    }
    LinkChild(this, instruction);
}

std::string XmlPage::StyleSheetName() const {
    for (const TiXmlNode* node = FirstChild(); node; node = node->NextSibling()) {
        const auto* instruction = dynamic_cast<const XmlProcessingInstruction*>(node);
        if (!instruction || instruction->ValueStr() != "xml-stylesheet") continue;
        const char* href = instruction->Attribute("href");
        return href ? href : "";
    }
    return std::string();
}

TiXmlElement* XmlPage::SetTitle(const std::string& text) {
    if (!root) return nullptr;
    root->SetAttribute("title", CleanXmlText(text));
    root->SetAttribute("I2CInit", engine::gBaymonReady.load() ? "1" : "0");
    root->SetAttribute("SM2", "1");
    return root;
}

void XmlPage::SetSession(bool loggedIn, const std::string* id) {
    if (!root) return;
    if (session) {
        // The old pointer dangles after this call, so it is cleared at once; session must stay
        // null if the new element cannot be created.
        root->RemoveChild(session);  // destroys it
        session = nullptr;
    }
    auto* element = new (std::nothrow) SessionElement("session");
    if (element) {
        LinkChild(element, new (std::nothrow) PageElement("login", loggedIn ? "yes" : "no"));
        // A null id leaves the element out, while an empty id still produces an empty
        // "session_id".
        if (id) LinkChild(element, new (std::nothrow) PageElement("session_id", *id));
        LinkChild(element, new (std::nothrow) PageElement("server_version", kServerVersion));
    }
    session = static_cast<TiXmlElement*>(LinkChild(root, element));
}

TiXmlElement* XmlPage::AddMessage(int type, const char* text, const char* yesHref, const char* noHref) {
    if (!root || !text) return nullptr;
    // The container is created with the first message, so a page without messages has no
    // "messages" element. Later messages join it in call order.
    if (!messages) {
        messages = static_cast<TiXmlElement*>(LinkChild(root, new (std::nothrow) PageElement("messages")));
        if (!messages) return nullptr;
    }
    auto* message = new (std::nothrow) PageElement("message", text);
    if (message) {
        switch (type) {
            case kMessageWarn:
                message->SetAttribute("type", "warn");
                break;
            case kMessageError:
                message->SetAttribute("type", "error");
                break;
            case kMessageConfirm:
                message->SetAttribute("type", "confirm");
                // Both links are written for a confirmation even when the caller gave none; a null
                // becomes an empty attribute.
                SetCleanAttribute(message, "yeshref", yesHref ? yesHref : "");
                SetCleanAttribute(message, "nohref", noHref ? noHref : "");
                break;
            // Takes kMessageInfo and any unknown type.
            default:
                message->SetAttribute("type", "info");
                break;
        }
    }
    return static_cast<TiXmlElement*>(LinkChild(messages, message));
}

// The file name given to the constructor is kept by TinyXML as the document's value.
std::string XmlPage::GetFileName() const { return Value() ? std::string(Value()) : std::string(); }

namespace {

void Indent(std::string& out, int depth) {
    for (int i = 0; i < depth; ++i) out += "    ";
}

// A node the page builders do not make (a comment, an unknown node), as
// TinyXML prints it.
void AppendPrinted(std::string& out, const TiXmlNode& node, int depth) {
    char* data = nullptr;
    size_t size = 0;
    // The stream grows a heap buffer; data and size can be relied on only after fclose, and the
    // buffer is then ours to free. If the stream cannot be opened, the node is left out of the
    // page.
    FILE* stream = open_memstream(&data, &size);
    if (!stream) return;
    node.Print(stream, depth);
    std::fclose(stream);
    if (data) out.append(data, size);
    std::free(data);
}

// What TinyXML's EncodeString writes; a text without markup characters or
// control characters, nearly every one, is the same text.
void AppendEncoded(std::string& out, const std::string& text) {
    // Unsigned, so that UTF-8 bytes do not compare as negative and send plain text down the slower
    // path.
    for (unsigned char c : text) {
        if (c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
            TiXmlBase::EncodeString(text, &out);
            return;
        }
    }
    out += text;
}

void AppendText(std::string& out, const TiXmlText& text, int depth) {
    // CDATA content is written raw, without encoding, and on lines of its own.
    if (text.CDATA()) {
        out += '\n';
        Indent(out, depth);
        out += "<![CDATA[";
        out += text.ValueStr();
        out += "]]>\n";
        return;
    }
    AppendEncoded(out, text.ValueStr());
}

void AppendAttributes(std::string& out, const TiXmlElement& element) {
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        out += ' ';
        // A value holding a double quote is quoted with single ones.
        if (a->ValueStr().find('"') != std::string::npos) {
            // With a null file and a string target, TinyXML appends to out and picks the quotes
            // itself.
            a->Print(nullptr, 0, &out);
            continue;
        }
        AppendEncoded(out, a->NameTStr());
        out += "=\"";
        AppendEncoded(out, a->ValueStr());
        out += '"';
    }
}

void AppendNode(std::string& out, const TiXmlNode& node, int depth);

// TinyXML's three forms: an element without children as "<a />", one with
// a single text child on one line, any other over several lines.
void AppendElement(std::string& out, const TiXmlElement& element, int depth) {
    // Has to come before the general form: the instruction is a TiXmlElement too and would
    // otherwise be written as an ordinary tag.
    if (dynamic_cast<const XmlProcessingInstruction*>(&element)) {
        Indent(out, depth);
        out += "<?";
        out += element.ValueStr();
        AppendAttributes(out, element);
        out += " ?>";
        return;
    }
    Indent(out, depth);
    out += '<';
    out += element.ValueStr();
    AppendAttributes(out, element);
    const TiXmlNode* first = element.FirstChild();
    if (!first) {
        out += " />";
        return;
    }
    out += '>';
    // A lone text child stays on the tag's line, because added line breaks would become part of
    // the text.
    if (first == element.LastChild() && first->ToText()) {
        AppendText(out, *first->ToText(), depth + 1);
    } else {
        for (const TiXmlNode* child = first; child; child = child->NextSibling()) {
            // The line break goes before each child that is not text. An element a with children b
            // and c at depth 0 gives "<a>", then "    <b />" and "    <c />" on their own lines,
            // then "</a>".
            if (!child->ToText()) out += '\n';
            AppendNode(out, *child, depth + 1);
        }
        out += '\n';
        Indent(out, depth);
    }
    out += "</";
    out += element.ValueStr();
    out += '>';
}

// The To... casts return null for any other kind of node, so the first one that succeeds picks the
// writer; depth is the indentation level, four blanks each.
void AppendNode(std::string& out, const TiXmlNode& node, int depth) {
    if (const TiXmlElement* element = node.ToElement()) {
        AppendElement(out, *element, depth);
    } else if (const TiXmlText* text = node.ToText()) {
        AppendText(out, *text, depth);
    } else if (const TiXmlDeclaration* declaration = node.ToDeclaration()) {
        declaration->Print(nullptr, depth, &out);
    } else {
        AppendPrinted(out, node, depth);
    }
}

}  // namespace

// Built in one string rather than printed through a stream: the same bytes
// without a formatted write per name and value.
std::string XmlPage::Render() const {
    std::string out;
    out.reserve(2048);
    // The document node itself writes nothing; its children are the declaration, the instructions
    // and the root, each ended by a line feed.
    for (const TiXmlNode* node = FirstChild(); node; node = node->NextSibling()) {
        AppendNode(out, *node, 0);
        out += '\n';
    }
    return out;
}

void SetPageStyleSheet(XmlPage* page, const std::string& name, int apiLevel) {
    if (!page) return;
    page->AddStyleSheet(apiLevel < 2 ? "old_" + name : name);
}

void SetPageStyleSheet(XmlPage* page, const std::string& name) {
    // The level is read from the model at each call, so the prefix follows the level in force when
    // the page is built.
    SetPageStyleSheet(page, name, engine::RaidSystem::Instance()->apiLevel);
}

bool AddAdaptersElement(const HttpRequest& request, TiXmlElement* parent, engine::ControllerInfoV2* active) {
    bool activeRead = false;
    auto* adapters = new (std::nothrow) PageElement("adapters");
    if (adapters) {
        auto* controllers = new (std::nothrow) PageElement("controllers");
        if (controllers) {
            int count = engine::ApiGetControllerCount(0);
            for (int i = 0; i < count; ++i) {
                engine::ControllerInfoV2 info{};
                // A controller whose record cannot be read is left out. The others keep their own
                // number, because the id comes from i and not from the position in the list.
                if (engine::ApiGetControllerInfoV2(0, i, &info) != 0) continue;
                // If the requested index is out of range or its record fails to read, active is
                // left untouched and the function returns false.
                if (active && i == request.controllerIndex) {
                    *active = info;
                    activeRead = true;
                }
                // The name is a fixed-size field that may fill its array without a terminator,
                // hence the bounded length.
                std::string product(info.productName, strnlen(info.productName, sizeof info.productName));
                std::string text = product;
                // Shows the second word of the name when two blanks enclose it: "abc 123 xyz" on
                // controller 1 has blanks at 3 and 7, giving "Controller(1): 123". With fewer than
                // two blanks the whole name is shown.
                size_t first = product.find(' ');
                size_t second = first == std::string::npos ? first : product.find(' ', first + 1);
                if (second != std::string::npos) {
                    char buffer[96];
                    // Cuts a long word to fit the buffer.
                    std::snprintf(buffer, sizeof buffer, "Controller(%d): %s", i,
                                  product.substr(first + 1, second - first - 1).c_str());
                    text = buffer;
                }
                auto* controller = new (std::nothrow) PageElement("controller", text);
                if (controller) {
                    controller->SetAttribute("id", std::to_string(i));
                    if (i == request.controllerIndex) controller->SetAttribute("active", "1");
                }
                LinkChild(controllers, controller);
            }
        }
        LinkChild(adapters, controllers);
        // The host comes from the client's Host header; the PageElement constructor cleans it.
        LinkChild(adapters, new (std::nothrow) PageElement("hostaddr", request.host));
    }
    LinkChild(parent, adapters);
    return activeRead;
}

void AddSupportElement(TiXmlElement* parent) {
    int32_t flashWord = -1;
    engine::ApiFlashReadBuf(0, 0, 0xFFFFFFFEu, &flashWord, 4);
    engine::DriverCapabilitiesV2 caps;
    std::memset(&caps, 0, sizeof caps);
    // Set after the memset, which would clear it, and before the call that receives the record.
    caps.base.size = 44;
    auto* support = new (std::nothrow) PageElement("support");
    if (support && engine::ApiGetDriverCapabilitiesV2(0, &caps) == 0) {
        uint32_t word = caps.WordAt40();
        // Neither all zeros nor all ones is taken as a usable word; in those cases, or when the
        // call fails, the "support" element is still added but stays empty.
        if (word != 0 && word != 0xFFFFFFFFu) {
            LinkChild(support, new (std::nothrow) PageElement("flashsize", std::to_string(flashWord)));
        }
    }
    LinkChild(parent, support);
}

}  // namespace web

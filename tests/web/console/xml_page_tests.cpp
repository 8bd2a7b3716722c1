/*
 * Checks the XML page builder: the order of its parts, messages, the session block, outside text
 * and the exact bytes it renders. The tests look at a page in three ways: as rendered text, as a
 * tree that TinyXML parses back, and through the xmllint program, which shares no code with the
 * builder. The last test compares Render with SaveFile for the same page. Content is linked under
 * page.root, so CreateRoot has to come before it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/base/process_state.h"
#include "web/console/xml_page.h"

namespace {

// The rendered page parsed back, so the tests look at the document a
// browser gets.
struct Parsed {
    explicit Parsed(const web::XmlPage& page) : text(page.Render()) {
        // The setting is static in TinyXML and holds for the whole process. It has to be off
        // before the parse, or runs of white space in texts would be folded into one blank.
        TiXmlBase::SetCondenseWhiteSpace(false);
        doc.Parse(text.c_str());
    }
    TiXmlElement* Root() { return doc.RootElement(); }
    std::string text;
    TiXmlDocument doc;
};

// xmllint, the real parser: true when the bytes are a well-formed document.
bool WellFormed(const std::string& bytes) {
    // The random number keeps test processes running at the same time from using one file name.
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() / ("zem-page-" + std::to_string(rd()) + ".xml");
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before xmllint opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    // When xmllint is not installed the shell returns a non-zero code, so the answer is false and
    // the tests fail instead of passing unchecked.
    int rc = std::system(("xmllint --noout '" + path.string() + "' 2>/dev/null").c_str());
    std::filesystem::remove(path);
    return rc == 0;
}

// What a real XML parser reads at the path of the page.
std::string XPath(const std::string& bytes, const std::string& expression) {
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() / ("zem-page-" + std::to_string(rd()) + ".xml");
    std::ofstream(path, std::ios::binary) << bytes;
    std::string out;
    // The expression goes between single quotes in a shell command and so must not contain one. If
    // xmllint finds nothing or cannot parse the page, the result is the empty string.
    if (FILE* p = popen(("xmllint --xpath '" + expression + "' '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    std::filesystem::remove(path);
    // Exactly one newline is removed, so a value that itself ends in a newline keeps its own.
    if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with one
    return out;
}

// Counts direct children; elements of that name deeper down do not count.
int CountChildren(TiXmlElement* parent, const char* name) {
    int n = 0;
    for (TiXmlElement* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name)) ++n;
    return n;
}

TEST(XmlPage, SkeletonInDocumentOrder) {
    // A flag for the whole process, put back to 0 at the end so that later tests do not see it.
    engine::gBaymonReady = 1;
    web::XmlPage page("/pages/arrman.xml");
    web::SetPageStyleSheet(&page, "arrman.xsl", 2);
    page.CreateRoot();
    page.SetTitle("Array");
    page.SetSession(true, nullptr);
    std::string text = page.Render();
    EXPECT_EQ(page.GetFileName(), "/pages/arrman.xml");
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test of the prefix. What follows the root's opening tag is left to the parsed page below.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
                         "<?xml-stylesheet type=\"text/xsl\" href=\"arrman.xsl\" ?>\n"
                         "<zem_morvane_page title=\"Array\" I2CInit=\"1\" SM2=\"1\">",
                         0),
              0u)
        << text;
    Parsed parsed(page);
    TiXmlElement* session = parsed.Root()->FirstChildElement("session");
    ASSERT_TRUE(session);
    EXPECT_STREQ(session->FirstChildElement("login")->GetText(), "yes");
    // Without an id the element is left out altogether, not written empty.
    EXPECT_FALSE(session->FirstChildElement("session_id"));
    EXPECT_STREQ(session->FirstChildElement("server_version")->GetText(), "2.1.12.0521");
    EXPECT_TRUE(WellFormed(text));
    engine::gBaymonReady = 0;
}

TEST(XmlPage, OldStylesheetBelowLevelTwo) {
    for (int level : {0, 1, 2, 3}) {
        web::XmlPage page("p.xml");
        web::SetPageStyleSheet(&page, "arrman.xsl", level);
        // Levels 0 and 1 get the file name with "old_" in front; from 2 on it is used as given.
        std::string expected = level < 2 ? "href=\"old_arrman.xsl\"" : "href=\"arrman.xsl\"";
        EXPECT_NE(page.Render().find(expected), std::string::npos) << level;
    }
}

TEST(XmlPage, SessionReplacedAndLast) {
    web::XmlPage page("p.xml");
    page.CreateRoot();
    std::string first = "a_1";
    std::string second = "b_2";
    page.SetSession(true, &first);
    // Content added between the two calls. The second SetSession must take the first block away
    // and put its own behind this, not fill in the old one where it stood.
    web::LinkChild(page.root, new web::PageElement("content", "x"));
    page.SetSession(false, &second);
    Parsed parsed(page);
    EXPECT_EQ(CountChildren(parsed.Root(), "session"), 1);
    TiXmlElement* last = parsed.Root()->LastChild()->ToElement();
    ASSERT_TRUE(last);
    EXPECT_STREQ(last->Value(), "session");
    EXPECT_STREQ(last->FirstChildElement("login")->GetText(), "no");
    EXPECT_STREQ(last->FirstChildElement("session_id")->GetText(), "b_2");
}

TEST(XmlPage, MessagesByType) {
    web::XmlPage page("p.xml");
    page.CreateRoot();
    // A null text is refused and creates nothing, while the empty text added as type 7 below does
    // make a message.
    EXPECT_FALSE(page.AddMessage(1, nullptr));
    EXPECT_FALSE(page.messages) << "no text, no messages element";
    page.AddMessage(0, "w");
    page.AddMessage(1, "e");
    page.AddMessage(2, "i");
    page.AddMessage(3, "c", "yes.cgi", "no.cgi");
    // Type 7 is none of the known ones and comes out as "info".
    page.AddMessage(7, "");
    web::LinkChild(page.root, new web::PageElement("after"));
    Parsed parsed(page);
    TiXmlElement* messages = parsed.Root()->FirstChildElement();
    ASSERT_STREQ(messages->Value(), "messages") << "messages sit where the first was added";
    const char* types[] = {"warn", "error", "info", "confirm", "info"};
    int i = 0;
    // Steps to the next element of whatever name, so a foreign element among the messages would
    // show up as a missing type.
    for (TiXmlElement* m = messages->FirstChildElement("message"); m; m = m->NextSiblingElement(), ++i) {
        EXPECT_STREQ(m->Attribute("type"), types[i]);
    }
    EXPECT_EQ(i, 5);
    EXPECT_NE(parsed.text.find("type=\"confirm\" yeshref=\"yes.cgi\" nohref=\"no.cgi\""), std::string::npos);
    // An empty text still gives an opening and a closing tag, where an element without any text
    // would be written as a single closed tag.
    EXPECT_NE(parsed.text.find("<message type=\"info\"></message>"), std::string::npos) << parsed.text;
}

TEST(XmlPage, NoRootMeansNothingHappens) {
    // CreateRoot is left out on purpose. The calls that can report say false, and SetSession
    // returns without effect.
    web::XmlPage page("p.xml");
    EXPECT_FALSE(page.SetTitle("x"));
    EXPECT_FALSE(page.AddMessage(1, "x"));
    page.SetSession(true, nullptr);
    EXPECT_EQ(page.Render().find("session"), std::string::npos);
}

TEST(XmlPage, NullChildIsReportedAndSkipped) {
    web::XmlPage page("p.xml");
    page.CreateRoot();
    // The report goes to standard output, so it is captured around the call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(web::LinkChild(page.root, nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*******Found an Error*********"), std::string::npos);
    // The page can still be added to and rendered after the refused child.
    web::LinkChild(page.root, new web::PageElement("still"));
    EXPECT_NE(page.Render().find("<still />"), std::string::npos);
}

// Outside text of every kind stays text: the page stays well-formed and
// the text reads back as typed, less what XML cannot carry.
TEST(XmlPage, OutsideTextKeepsThePageWellFormed) {
    // The text put in, and what an XML parser must read back. Bytes that are not valid UTF-8
    // vanish one by one: in \xc3\x28 the lead byte goes and the "(" after it stays. Control
    // characters below a blank go except tab, newline and carriage return, while 0x7f is legal in
    // XML and stays.
    struct Case {
        std::string in;
        std::string back;
    } cases[] = {
        {"plain", "plain"},
        {std::string("a\x01" "b\x1f" "c\x7f", 6), "abc\x7f"},
        {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {"&#x1;", "&#x1;"},
        {"&#x", "&#x"},
        {"&#xZZ and <b>&amp;", "&#xZZ and <b>&amp;"},
        {"\xff\xfe bad \xc3\x28 utf8", " bad ( utf8"},
        {"\xef\xbf\xbf nonchar \xed\xa0\x80 surrogate", " nonchar  surrogate"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\"quote' both\"", "\"quote' both\""},
    };
    for (const Case& c : cases) {
        web::XmlPage page("p.xml");
        page.CreateRoot();
        web::LinkChild(page.root, new web::PageElement("hostaddr", c.in));
        // The same text goes through each way outside text can take into a page: element text,
        // attributes and the session id.
        page.AddMessage(3, c.in.c_str(), c.in.c_str(), c.in.c_str());
        page.SetSession(false, &c.in);
        std::string text = page.Render();
        EXPECT_TRUE(WellFormed(text)) << text;
        EXPECT_EQ(XPath(text, "string(//hostaddr)"), c.back) << text;
        // A parser turns a raw tab or newline in an attribute into a blank, and a raw carriage
        // return into a newline first. Reading them back unchanged shows that they were written as
        // character references.
        EXPECT_EQ(XPath(text, "string(//message/@yeshref)"), c.back) << text;
        EXPECT_EQ(XPath(text, "string(//session_id)"), c.back) << text;
    }
}

// The page is built into a string by hand: it must stay byte for byte what
// TinyXML writes for the same document, whatever the page holds.
TEST(XmlPage, RenderIsWhatTinyXmlWrites) {
    // Lets SaveFile write to memory. The pointer and size from open_memstream may be used once the
    // stream is closed, so the copy comes after fclose, and the buffer then has to be freed here.
    auto saved = [](const web::XmlPage& page) {
        char* data = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&data, &size);
        page.SaveFile(stream);
        std::fclose(stream);
        std::string bytes(data ? data : "", size);
        std::free(data);
        return bytes;
    };
    // Chosen for the places where writing can differ: escapes, both kinds of quote, things that
    // look like character references, control characters, the empty text and a long one.
    const std::string texts[] = {
        "plain", "", "a & b < c > d", "\"double\" and 'single'", "both \" and '", "&#x41; kept, &#x cut",
        "tab\tcr\rlf\n", "caf\xc3\xa9", std::string(300, 'x'), "x > y", "it's", "a\"b", "&amp;",
    };
    for (const std::string& t : texts) {
        web::XmlPage page("p.xml");
        page.AddStyleSheet("global.xsl");
        page.AddStyleSheet(t);
        page.CreateRoot();
        page.SetTitle(t);
        // Two levels of nesting test the indentation, and the children cover an element holding
        // text and one holding nothing.
        auto* deep = new web::PageElement("deep");
        auto* deeper = new web::PageElement("deeper");
        web::LinkChild(deeper, new web::PageElement("text", t));
        web::LinkChild(deeper, new web::PageElement("empty"));
        deeper->SetAttribute("a", t);
        deeper->SetAttribute("n", 42);
        web::LinkChild(deep, deeper);
        web::LinkChild(page.root, deep);
        // Text beside elements: the line breaks and indentation around a child depend on whether
        // its neighbour is text, so all three are mixed here.
        auto* mixed = new web::PageElement("mixed");
        mixed->LinkEndChild(new TiXmlText(t));
        web::LinkChild(mixed, new web::PageElement("inner", t));
        mixed->LinkEndChild(new TiXmlText("tail"));
        web::LinkChild(page.root, mixed);
        auto* cdata = new web::PageElement("cdata");
        auto* raw = new TiXmlText(t);
        // CDATA is written without escapes, so the same text takes another path through the writer
        // than the plain text nodes above.
        raw->SetCDATA(true);
        cdata->LinkEndChild(raw);
        web::LinkChild(page.root, cdata);
        page.root->LinkEndChild(new TiXmlComment(t.c_str()));
        page.AddMessage(web::kMessageConfirm, t.c_str(), t.c_str(), "no");
        page.SetSession(true, &t);
        EXPECT_EQ(page.Render(), saved(page)) << t;
    }
    // A page without a root, then one with an empty root: the two smallest documents.
    web::XmlPage bare("bare.xml");
    EXPECT_EQ(bare.Render(), saved(bare));
    bare.CreateRoot();
    EXPECT_EQ(bare.Render(), saved(bare));
}

}  // namespace

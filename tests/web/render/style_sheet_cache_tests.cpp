// The stylesheet cache: parsed once per set of files, parsed again only when
// one of them changes, a broken one reported once, nothing read outside its
// folder or written, and one parsed stylesheet shared by threads at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "web/render/page_renderer.h"

namespace fs = std::filesystem;

namespace {

// The page has two items, so a template matching item runs twice. Its xml-stylesheet line names
// page.xsl, but the tests pass the stylesheet's name to Render themselves.
constexpr const char* kPage =
    "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"page.xsl\"?>\n"
    "<zem_morvane_page title=\"T\"><item>one</item><item>two</item></zem_morvane_page>\n";

// Wraps body in a complete stylesheet. top goes ahead of xsl:output because XSLT wants xsl:import
// before the other children of the stylesheet element. exsl is declared as an extension prefix so
// that a body can use exsl:document.
std::string Sheet(const std::string& body, const std::string& top = "") {
    return "<?xml version=\"1.0\"?>\n"
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"\n"
           "    xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">\n" +
           top + "<xsl:output method=\"html\" encoding=\"UTF-8\"/>\n" + body + "</xsl:stylesheet>\n";
}

// The page stylesheet: a template of the included file names each item.
const std::string kMain = Sheet(
    "<xsl:template match=\"/\"><html><body><xsl:apply-templates select=\"//item\"/></body></html></xsl:template>\n",
    "<xsl:include href=\"parts.xsl\"/>\n");
// word stands in front of each item's text, so Parts("entry") yields a paragraph reading "entry
// one", and the HTML shows which text of the included file was used.
std::string Parts(const std::string& word) {
    return Sheet("<xsl:template match=\"item\"><p>" + word + " <xsl:value-of select=\".\"/></p></xsl:template>\n");
}

// Each test gets a new directory with the stylesheets in its xsl subfolder, so a file written
// straight into dir_ lies outside the folder the cache is given.
class StyleSheetCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zemrender-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        folder_ = dir_ + "/xsl/";
        fs::create_directories(folder_);
        Write(folder_ + "page.xsl", kMain);
        Write(folder_ + "parts.xsl", Parts("item"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void Write(const std::string& path, const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the caller sets its time or renders from it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Renders page.xsl (or another); the HTML, or "(xml)" when the page
    // would go out as XML.
    std::string Render(web::StyleSheetCache& cache, const std::string& name = "page.xsl",
                       const std::string& xml = kPage) {
        web::RenderedPage out;
        if (!cache.Render(name, xml, out)) return "(xml)";
        EXPECT_EQ(out.contentType, "text/html; charset=UTF-8");
        return out.bytes;
    }

    std::string dir_;
    std::string folder_;
};

// ParseCount is the measure: it must stay at 1 through the first six renders, then rise by exactly
// one for each of the three changes.
TEST_F(StyleSheetCacheTest, ParsesOnceAndAgainOnlyWhenOneOfItsFilesChanged) {
    web::StyleSheetCache cache(folder_);
    std::string first = Render(cache);
    EXPECT_NE(first.find("<p>item one</p>"), std::string::npos) << first;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Render(cache), first);
    EXPECT_EQ(cache.ParseCount(), 1);

    // Each change of the included file, however slight, is seen.
    struct Change {
        const char* what;
        const char* word;  // the new text of the included file
        bool keepTime;     // the modification time set back to the old one
        bool replace;      // a new file renamed over the old one
    };
    // The rows build on each other. "entry" is one letter longer than the first text "item", while
    // "thing" and "stuff" are as long as "entry", so in the second and third rows the file size
    // gives nothing away.
    const Change changes[] = {
        {"longer text", "entry", false, false},
        {"same size, newer time", "thing", false, false},
        {"same size and time, another file", "stuff", true, true},
    };
    long parses = cache.ParseCount();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::string path = folder_ + "parts.xsl";
        auto before = fs::last_write_time(path);
        // The rename case writes a second file while the old one still exists, so the two have
        // different inodes. With size and time equal, a cache comparing only those two would go on
        // serving the old text.
        std::string target = change.replace ? folder_ + "parts.new" : path;
        Write(target, Parts(change.word));
        // The time is set explicitly because two quick writes can get the same timestamp. It is
        // set before the rename, which carries a file's modification time along.
        fs::last_write_time(target, change.keepTime ? before : before + std::chrono::seconds(1));
        if (change.replace) fs::rename(target, path);
        std::string html = Render(cache);
        EXPECT_NE(html.find(std::string("<p>") + change.word + " one</p>"), std::string::npos) << html;
        EXPECT_EQ(cache.ParseCount(), ++parses);
        EXPECT_EQ(Render(cache), html);
        EXPECT_EQ(cache.ParseCount(), parses);
    }
}

// One cache goes through all the cases, so each mended render also shows that a remembered failure
// does not outlive the change of a file.
TEST_F(StyleSheetCacheTest, ABrokenStylesheetIsReportedOnceAndTriedAgainWhenMended) {
    web::StyleSheetCache cache(folder_);
    struct Case {
        const char* what;
        std::string parts;  // the included file's text; empty: the file is missing
    };
    const Case cases[] = {
        {"not well formed", "<xsl:stylesheet"},
        {"a broken expression", Sheet("<xsl:template match=\"item\"><xsl:value-of select=\"((\"/></xsl:template>")},
        {"missing include", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.parts.empty())
            fs::remove(folder_ + "parts.xsl");
        else
            Write(folder_ + "parts.xsl", c.parts);
        // The failed attempt itself counts as a parse. The second and third renders must be
        // answered from the remembered failure, hence parses + 1 and not parses + 3.
        long parses = cache.ParseCount();
        // The capture spans all three renders, so a single newline means one report in total. That
        // report must name page.xsl, the sheet asked for, although the fault lies in parts.xsl.
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Render(cache), "(xml)");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cache.ParseCount(), parses + 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find("page.xsl"), std::string::npos) << out;

        // After the missing include this creates the file again, so a file that was absent at the
        // failed parse and is now there has to count as a change.
        Write(folder_ + "parts.xsl", Parts("again"));
        EXPECT_NE(Render(cache).find("<p>again one</p>"), std::string::npos);
    }
}

// The files planted outside the folder carry the text "outside-the-folder", and /etc/passwd is
// known by "root:", so a leak shows in the HTML whichever way it came. A case passes whether the
// page is refused or rendered without that text.
TEST_F(StyleSheetCacheTest, ReadsNothingOutsideItsFolderAndWritesNothing) {
    std::string secret = dir_ + "/secret.xml";
    Write(secret, "<secret>outside-the-folder</secret>");
    Write(dir_ + "/outside.xsl", Parts("outside-the-folder"));
    std::string written = dir_ + "/written.txt";
    // Seen from xsl/, this name leads to dir_/secret.xml, which exists, so its absence from the
    // output cannot be put down to a wrong path.
    std::string relative = "../secret.xml";
    const std::string body = "<xsl:template match=\"/\"><html><body>";
    const std::string end = "</body></html></xsl:template>\n";
    struct Case {
        const char* what;
        std::string sheet;
        std::string xml;
    };
    // The rows attack nothing but the stylesheet until the last one, where the page itself
    // declares an entity with the secret file as its source and the sheet prints the root
    // element's text.
    const Case cases[] = {
        {"document() of /etc/passwd", Sheet(body + "<p><xsl:value-of select=\"document('/etc/passwd')\"/></p>" + end),
         kPage},
        {"document() by absolute path", Sheet(body + "<p><xsl:value-of select=\"document('" + secret + "')\"/></p>" + end),
         kPage},
        {"document() by file URL",
         Sheet(body + "<p><xsl:value-of select=\"document('file://" + secret + "')\"/></p>" + end), kPage},
        {"document() up and out", Sheet(body + "<p><xsl:value-of select=\"document('" + relative + "')\"/></p>" + end),
         kPage},
        {"document() over the network",
         Sheet(body + "<p><xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/></p>" + end), kPage},
        {"include from outside", Sheet(body + "<xsl:apply-templates select=\"//item\"/>" + end,
                                       "<xsl:include href=\"../outside.xsl\"/>\n"),
         kPage},
        {"import by absolute path", Sheet(body + "<xsl:apply-templates select=\"//item\"/>" + end,
                                          "<xsl:import href=\"" + dir_ + "/outside.xsl\"/>\n"),
         kPage},
        {"a file written", Sheet(body + "<exsl:document href=\"" + written + "\" method=\"text\">x</exsl:document>" + end),
         kPage},
        {"an external entity in the page", Sheet(body + "<p><xsl:value-of select=\"/zem_morvane_page\"/></p>" + end),
         "<?xml version=\"1.0\"?>\n<!DOCTYPE zem_morvane_page [<!ENTITY s SYSTEM \"" + secret +
             "\">]>\n<zem_morvane_page>&s;</zem_morvane_page>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(folder_ + "page.xsl", c.sheet);
        // Made anew after page.xsl is written, so no parse or failure carries over from the case
        // before.
        web::StyleSheetCache cache(folder_);
        testing::internal::CaptureStdout();
        std::string html = Render(cache, "page.xsl", c.xml);
        // The captured text is dropped: a case may report an error or not, and only the HTML and
        // the unwritten file decide.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(html.find("outside-the-folder"), std::string::npos) << html;
        EXPECT_EQ(html.find("root:"), std::string::npos) << html;
        EXPECT_FALSE(fs::exists(written));
    }

    // Its own folder it may read; names that leave it are not looked up.
    Write(folder_ + "page.xsl",
          Sheet(body + "<p><xsl:value-of select=\"name(document('parts.xsl')/*)\"/></p>" + end));
    // The counter-check: the root element of parts.xsl is xsl:stylesheet, so finding that name
    // proves that document() did open a file inside the folder and is not merely switched off.
    web::StyleSheetCache cache(folder_);
    EXPECT_NE(Render(cache).find("<p>xsl:stylesheet</p>"), std::string::npos);
    // A working sheet is put exactly where ../page.xsl leads, so "(xml)" for that name means it
    // was refused and not that the file was missing.
    Write(dir_ + "/page.xsl", kMain);
    for (const char* name : {"../page.xsl", "/etc/passwd", "", "a\\b.xsl", "c:page.xsl"}) {
        EXPECT_EQ(Render(cache, name), "(xml)") << name;
    }
}

// The first render parses the sheet before any thread starts, so the final count of 1 covers 1 + 8
// * 40 = 321 renders.
TEST_F(StyleSheetCacheTest, ThreadsShareOneParsedStylesheet) {
    web::StyleSheetCache cache(folder_);
    std::string expected = Render(cache);
    std::vector<std::thread> threads;
    // One counter per thread, so the increments need no lock. The vector must not be resized while
    // the threads run.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before these locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                web::RenderedPage out;
                if (!cache.Render("page.xsl", kPage, out) || out.bytes != expected) ++mismatches[t];
            }
        });
    }
    // The joins must come before the counters are read; they make the workers' writes visible
    // here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
    EXPECT_EQ(cache.ParseCount(), 1);
}

// The header has to name text/html itself, so the wildcard ranges alone do not count. Letter case
// and blanks around the separators do not matter. A quality of zero turns the match off in either
// spelling, 0 or 0.000, while 0.5 keeps it.
TEST(AcceptsHtml, NamesTextHtmlWithAQualityAboveZero) {
    struct Case {
        const char* accept;
        bool html;
    };
    const Case cases[] = {
        {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
        {"TEXT/HTML", true},
        {" application/xml , text/html ; q=0.5", true},
        {"text/html;q=0", false},
        {"text/html; q=0.000", false},
        {"*/*", false},
        {"text/*", false},
        {"application/xml", false},
        {"text/htmlx", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(web::AcceptsHtml(c.accept), c.html) << c.accept;
}

}  // namespace

// The shared page fragments over the simulated controller.
#include <gtest/gtest.h>

#include "platform/zemdev/journal.h"
#include "tests/engine/device_api_fixture.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace {

// Both helpers build a fresh page for each call, so the text reflects the simulated machine at
// that moment and nothing from an earlier call.
class Fragments : public devtest::SimulatedMachineTest {
protected:
    std::string Adapters(const web::HttpRequest& request) {
        web::XmlPage page("p.xml");
        page.CreateRoot();
        web::AddAdaptersElement(request, page.root);
        return page.Render();
    }
    std::string Support() {
        web::XmlPage page("p.xml");
        page.CreateRoot();
        web::AddSupportElement(page.root);
        return page.Render();
    }
};

TEST_F(Fragments, ControllerNamesAndTheActiveOne) {
    // The first two products are shown by the second word of their name behind "Controller(0): ",
    // the last two as they are.
    struct Case {
        const char* product;
        const char* shown;
    } cases[] = {
        {"Stellarray 2310 SATA Controller", "Controller(0): 2310"},
        {"Stellarray 3520 SATA/SAS RAID", "Controller(0): 3520"},
        {"Solo 9", "Solo 9"},
        {"Single", "Single"},
    };
    for (const Case& c : cases) {
        Change([&](hardware::Machine& m) { OurPort(m).controllers.at(0).product = c.product; });
        web::HttpRequest request;
        request.controllerIndex = 0;
        // The host is twelve characters followed by two control characters, 14 bytes in all. XML
        // cannot carry those two, so the page must show the address without them.
        request.host = std::string("127.0.0.1:81\x01\x1b", 14);
        std::string text = Adapters(request);
        EXPECT_NE(text.find(std::string("<controller id=\"0\" active=\"1\">") + c.shown + "</controller>"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("<hostaddr>127.0.0.1:81</hostaddr>"), std::string::npos) << text;
    }
    web::HttpRequest other;
    // No controller has index 3, so none may be marked active.
    other.controllerIndex = 3;
    EXPECT_EQ(Adapters(other).find("active="), std::string::npos);
}

TEST_F(Fragments, ControllerWhoseInfoFailsIsSkipped) {
    zemdev::InjectFailure("zem_get_controller_info_v2", -1);
    web::HttpRequest request;
    // The list element itself stays, empty, when its one controller is skipped.
    EXPECT_NE(Adapters(request).find("<controllers />"), std::string::npos);
}

// The word at byte 40 of the capability record falls on the member limits
// of the thirteenth to sixteenth array types.
TEST_F(Fragments, SupportNamesTheFlashOnlyWhenTheDriverReportsOne) {
    // Resizes the list of array types and numbers their codes from 1.
    auto setTypes = [&](size_t count) {
        Change([&](hardware::Machine& m) {
            auto& types = OurPort(m).caps.types;
            types.resize(count);
            for (size_t i = 0; i < count; ++i) types[i].code = int(i) + 1;
        });
    };
    // Eight types end before the thirteenth, so the word stays zero and no flash size is shown.
    setTypes(8);
    EXPECT_NE(Support().find("<support />"), std::string::npos) << Support();

    // Fourteen types reach into that word and make it non-zero.
    setTypes(14);
    std::string text = Support();
    EXPECT_NE(text.find("<flashsize>"), std::string::npos) << text;

    zemdev::InjectFailure("zem_flash_read_buf", -1);
    // A failed read still gives the element, with -1 as its value.
    EXPECT_NE(Support().find("<flashsize>-1</flashsize>"), std::string::npos) << Support();
    // Cleared so that the next answer depends on the capability failure alone. The fourteen types
    // are still set, yet the element must come out empty.
    zemdev::ClearFailures();

    zemdev::InjectFailure("zem_get_driver_capabilities_v2", -1);
    EXPECT_NE(Support().find("<support />"), std::string::npos);
}

}  // namespace

// What a command leaves for the page that answers it: at most one message,
// an info one unless the command failed. The array, create and device
// routers answer through these, so a message shows the same on each.
#pragma once

#include <string>

#include "web/console/xml_page.h"

namespace pages {

// The answer to a request whose values cannot be read or do not fit, on
// every page alike.
inline constexpr const char* kParameterError = "Parameter error.";
// The refusal of a command to a user without its right.
inline constexpr const char* kNoPrivilege = "Insufficient privilege!";

struct Outcome {
    std::string message;
    int type = web::kMessageInfo;

    void Fail(const std::string& text);
};

// The page with the text as a message of the type; an empty text adds none,
// and a null page stays null.
web::XmlPage* WithMessage(web::XmlPage* page, int type, const std::string& text);
web::XmlPage* WithOutcome(web::XmlPage* page, const Outcome& outcome);
// The page with that refusal, as an error.
web::XmlPage* WithNoPrivilege(web::XmlPage* page);

}  // namespace pages

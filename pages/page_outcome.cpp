#include "pages/page_outcome.h"

namespace pages {

void Outcome::Fail(const std::string& text) {
    message = text;
    type = web::kMessageError;
}

web::XmlPage* WithMessage(web::XmlPage* page, int type, const std::string& text) {
    if (page && !text.empty()) page->AddMessage(type, text.c_str());
    return page;
}

web::XmlPage* WithOutcome(web::XmlPage* page, const Outcome& outcome) {
    return WithMessage(page, outcome.type, outcome.message);
}

web::XmlPage* WithNoPrivilege(web::XmlPage* page) {
    return WithMessage(page, web::kMessageError, kNoPrivilege);
}

}  // namespace pages

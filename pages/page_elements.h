// The small children the page builders append: an element with a text, a
// number or nothing, linked at the end of its parent. A failed allocation
// loses that one element (LinkChild tells of it) and gives null.
#pragma once

#include <new>
#include <string>

#include <tinyxml.h>

#include "web/console/xml_page.h"

namespace pages {

inline TiXmlElement* AddText(TiXmlElement* parent, const char* name, const std::string& text) {
    return static_cast<TiXmlElement*>(web::LinkChild(parent, new (std::nothrow) web::PageElement(name, text)));
}

inline TiXmlElement* AddNumber(TiXmlElement* parent, const char* name, long long value) {
    return AddText(parent, name, std::to_string(value));
}

inline TiXmlElement* AddEmpty(TiXmlElement* parent, const char* name) {
    return static_cast<TiXmlElement*>(web::LinkChild(parent, new (std::nothrow) web::PageElement(name)));
}

}  // namespace pages

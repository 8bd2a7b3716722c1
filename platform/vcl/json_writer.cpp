/*
 * Builds JSON by appending to one string, with the flag first_ deciding where commas go. Values
 * and opening brackets all pass through Key, which writes the comma and the optional name. Begin
 * and End calls must be paired by the caller.
 */
#include "platform/vcl/json_writer.h"

#include <cstdio>

namespace vcl {

std::string JsonWriter::Quote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and land in the
    // control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void JsonWriter::Key(const std::string& key) {
    if (!first_) text_ += ",";
    first_ = false;
    // Array elements and the root value have no name.
    if (!key.empty()) text_ += Quote(key) + ":";
}

void JsonWriter::BeginObject(const std::string& key) {
    Key(key);
    text_ += "{";
    first_ = true;
}

void JsonWriter::EndObject() {
    text_ += "}";
    // The parent now has a member: in {"a":{},"b":1} this gives b its comma although a is empty.
    first_ = false;
}

void JsonWriter::BeginArray(const std::string& key) {
    Key(key);
    text_ += "[";
    first_ = true;
}

void JsonWriter::EndArray() {
    text_ += "]";
    first_ = false;
}

void JsonWriter::Value(const std::string& key, const std::string& text) {
    Key(key);
    text_ += Quote(text);
}

void JsonWriter::Value(const std::string& key, bool flag) {
    Key(key);
    text_ += flag ? "true" : "false";
}

void JsonWriter::Value(const std::string& key, int number) {
    Key(key);
    text_ += std::to_string(number);
}

void JsonWriter::Rect(const std::string& key, int x, int y, int width, int height) {
    Key(key);
    text_ += "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
             std::to_string(height) + "]";
}

}  // namespace vcl

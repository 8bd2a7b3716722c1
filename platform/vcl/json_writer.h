// A small JSON writer for the forms layer's state file.
#pragma once

#include <string>

namespace vcl {

class JsonWriter {
public:
    void BeginObject(const std::string& key = "");
    void EndObject();
    void BeginArray(const std::string& key = "");
    void EndArray();
    void Value(const std::string& key, const std::string& text);
    void Value(const std::string& key, const char* text) { Value(key, std::string(text)); }
    void Value(const std::string& key, bool flag);
    void Value(const std::string& key, int number);
    // Screen rectangle [x, y, width, height].
    void Rect(const std::string& key, int x, int y, int width, int height);
    const std::string& Text() const { return text_; }

private:
    void Key(const std::string& key);
    static std::string Quote(const std::string& text);
    std::string text_;
    bool first_ = true;
};

}  // namespace vcl

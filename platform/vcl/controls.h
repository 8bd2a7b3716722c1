// The forms layer's controls, drawn with GTK 3. Controls sit at absolute
// positions inside their parent (a form or a panel) and may be aligned to
// its top, bottom or the rest, as VCL lays them out. Only the main thread
// touches any of them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/json_writer.h"

namespace vcl {

class TForm;
class TWinControl;
class TImageList;

enum TAlign { alNone, alTop, alBottom, alClient };

using TNotifyEvent = std::function<void(class TObject* sender)>;
using TMouseMoveEvent = std::function<void(TObject* sender, int x, int y)>;

// Adds the widget's rectangle on the screen as "rect", when it is mapped.
void DescribeRect(JsonWriter& out, GtkWidget* widget);

class TObject {
public:
    virtual ~TObject() = default;
};

// Anything with a name that a form owns.
class TComponent : public TObject {
public:
    TComponent(TForm* owner, std::string name);
    const std::string& Name() const { return name_; }
    TForm* Owner() const { return owner_; }
    // What a test may read of it, as JSON members.
    virtual void Describe(JsonWriter& out) const;

protected:
    void SetOwner(TForm* owner) { owner_ = owner; }

private:
    TForm* owner_;
    std::string name_;
};

class TControl : public TComponent {
public:
    TControl(TWinControl* parent, std::string name, GtkWidget* widget);
    ~TControl() override;

    GtkWidget* Widget() const { return widget_; }
    TWinControl* Parent() const { return parent_; }

    void SetBounds(int left, int top, int width, int height);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
    void SetAlign(TAlign align);
    TAlign Align() const { return align_; }

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    TMouseMoveEvent OnMouseMove;
    void Describe(JsonWriter& out) const override;

protected:
    void WatchMouse(GtkWidget* target);

protected:
    friend class TWinControl;
    // Moves and sizes without laying the parent out again.
    virtual void Place(int left, int top, int width, int height);

private:

    TWinControl* parent_;
    GtkWidget* widget_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = alNone;
    bool enabled_ = true, visible_ = true;
};

// A control that holds others at absolute positions.
class TWinControl : public TControl {
public:
    TWinControl(TWinControl* parent, std::string name);
    GtkWidget* Container() const { return fixed_; }
    void Adopt(TControl* child);
    // Lays the aligned children out again (VCL's order: top, bottom, client).
    void Realign();

protected:
    // A form: no parent, its client area given.
    TWinControl(std::string name, GtkWidget* fixed);

private:
    GtkWidget* fixed_;
    std::vector<TControl*> children_;
};

class TPanel : public TWinControl {
public:
    TPanel(TWinControl* parent, std::string name, bool singleBorder = false);
};

// A sunken line or box; drawn only.
class TBevel : public TControl {
public:
    TBevel(TWinControl* parent, std::string name);
};

class TLabel : public TControl {
public:
    TLabel(TWinControl* parent, std::string name, const std::string& caption = "");
    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void Describe(JsonWriter& out) const override;

private:
    std::string caption_;
};

// Shows one picture of an image list.
class TImage : public TControl {
public:
    TImage(TWinControl* parent, std::string name);
    void Show(const TImageList* list, int index);
    int PictureIndex() const { return index_; }
    void Describe(JsonWriter& out) const override;

private:
    static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer self);
    const TImageList* list_ = nullptr;
    int index_ = -1;
};

// A button with a glyph, drawn in colour when enabled and grey when not.
class TBitBtn : public TControl {
public:
    enum Glyph { kStartGlyph, kStopGlyph };
    TBitBtn(TWinControl* parent, std::string name, Glyph glyph);
    void SetEnabled(bool enabled) override;
    // As a user's click: nothing when disabled.
    void Click();
    TNotifyEvent OnClick;

private:
    static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer self);
    Glyph glyph_;
    GtkWidget* face_;
};

// Reports every change of its state as a click, also one made from code.
class TCheckBox : public TControl {
public:
    TCheckBox(TWinControl* parent, std::string name, const std::string& caption);
    bool Checked() const;
    void SetChecked(bool checked);
    TNotifyEvent OnClick;
    void Describe(JsonWriter& out) const override;

private:
    std::string caption_;
};

class TStatusBar : public TControl {
public:
    TStatusBar(TWinControl* parent, std::string name, std::vector<int> panelWidths);
    void Place(int left, int top, int width, int height) override;
    void SetPanelText(size_t panel, const std::string& text);
    std::string PanelText(size_t panel) const;
    // Widens a panel (never narrows it) so that each of texts shows whole
    // in the bar's font, which need not be the one the widths were made for.
    void FitPanel(size_t panel, const std::vector<std::string>& texts);
    // The state file also tells, per panel, whether its text is cut.
    void Describe(JsonWriter& out) const override;

private:
    int TextWidth(size_t panel, const std::string& text) const;

    std::vector<GtkWidget*> labels_;
    std::vector<std::string> texts_;
};

class TProgressBar : public TControl {
public:
    TProgressBar(TWinControl* parent, std::string name);
    void SetRange(int min, int max);
    void SetPosition(int position);
    int Position() const { return position_; }
    int Max() const { return max_; }
    void Repaint();
    void Describe(JsonWriter& out) const override;

private:
    int min_ = 0, max_ = 100, position_ = 0;
};

}  // namespace vcl

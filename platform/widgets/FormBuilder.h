#pragma once

#include <QString>

#include <functional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The two presentation variants share one behaviour; a variant is a description of
// captions, accelerators, positions, font and a few initial states.
enum class Variant { Ansi, Unicode };

// Left, top, width, height in twips; 15 twips are one device-independent pixel.
struct Twips {
    int left;
    int top;
    int width;
    int height;
};

// A form's fixed client area in twips.
struct ClientSize {
    int width;
    int height;
};

// One command button of a variant's description. ANSI captions carry "&" before their digit;
// Unicode captions come without it and name the accelerator.
struct ButtonDesc {
    const char* name;
    QString caption;
    QChar accelerator;
    Twips rect;
};

int twipsToPixels(int twips);

// Text as a variant's window shows it: the ANSI windows go through code page 936, so a
// character that 936 cannot encode shows as "?".
QString presentText(Variant variant, const QString& text);

// Builds the controls of one window from its description. Every control carries its name as
// objectName, so tests find it in either variant. Labels and text boxes show plain text.
class FormBuilder {
public:
    FormBuilder(QWidget* form, Variant variant);

    // Fixed client size and the form's font: "宋体" 9 pt, named by the Unicode forms and the
    // system default of the ANSI ones.
    void setClientSize(int widthTwips, int heightTwips);
    void setCaption(const QString& caption);

    QLabel* label(const char* name, const QString& text, Twips rect);
    // ANSI captions carry "&" before their digit; Unicode captions come without it and name
    // the accelerator separately. Both end up as Alt+digit.
    QPushButton* button(const char* name, const QString& caption, QChar accelerator, Twips rect);
    QPushButton* button(const ButtonDesc& desc) {
        return button(desc.name, desc.caption, desc.accelerator, desc.rect);
    }
    QListWidget* list(const char* name, Twips rect);
    QPlainTextEdit* textBox(const char* name, Twips rect);

    Variant variant() const { return m_variant; }
    QString present(const QString& text) const { return presentText(m_variant, text); }

private:
    QWidget* m_form;
    Variant m_variant;
};

// Runs handler for each click of button, inside the error guard. A click that arrives while the
// button is disabled does nothing: a shortcut's click is delivered a moment after its key, so
// "Alt+1, Alt+3" typed at once would otherwise save in the middle of the scan that Alt+1 began.
void onClick(QPushButton* button, std::function<void()> handler);

// Maps "宋体" to an installed Song face; call once before the first window.
void installFontSubstitutes();

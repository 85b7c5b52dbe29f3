/*
 * Creates a form's child widgets from rectangles given in twips. FormBuilder keeps the form and
 * its Variant, converts each rectangle to pixels with twipsToPixels, and sets each control's
 * objectName from its name. The window caption, label texts and button captions pass through
 * presentText for that variant. Buttons get an '&' before their accelerator when the caption has
 * none, and onClick runs a handler only while its button is enabled. installFontSubstitutes maps
 * the Song face that setClientSize asks for onto installed fonts.
 */
#include "platform/widgets/FormBuilder.h"

#include "platform/CodePage.h"
#include "platform/widgets/ErrorGuard.h"

#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cmath>

namespace {

const QString kSongFace = QStringLiteral("宋体");

QRect toPixels(Twips r) {
    return QRect(twipsToPixels(r.left), twipsToPixels(r.top), twipsToPixels(r.width),
                 twipsToPixels(r.height));
}

} // namespace

int twipsToPixels(int twips) {
    // Rounds to the nearest pixel, halves away from zero: 375 twips give 25, 7 give 0 and 8 give
    // 1.
    return static_cast<int>(std::lround(twips / 15.0));
}

QString presentText(Variant variant, const QString& text) {
    return variant == Variant::Ansi ? throughAnsi(text) : text;
}

void installFontSubstitutes() {
    QFont::insertSubstitutions(kSongFace,
                               {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                                QStringLiteral("WenQuanYi Zen Hei")});
}

FormBuilder::FormBuilder(QWidget* form, Variant variant) : m_form(form), m_variant(variant) {}

void FormBuilder::setClientSize(int widthTwips, int heightTwips) {
    // The Unicode forms name "宋体" 9 pt. The ANSI forms take the system's default font, which
    // under code page 936 is the same face and size: their twips were laid out for its
    // metrics (two lines in a 375-twip label), which a desktop's own font need not fit.
    QFont font(kSongFace);
    font.setPointSize(9);
    m_form->setFont(font);
    m_form->setFixedSize(twipsToPixels(widthTwips), twipsToPixels(heightTwips));
}

void FormBuilder::setCaption(const QString& caption) {
    m_form->setWindowTitle(present(caption));
}

QLabel* FormBuilder::label(const char* name, const QString& text, Twips rect) {
    auto* label = new QLabel(m_form);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text keeps markup-like characters from being read as rich text, and top-left alignment
    // with wrapping makes a two-line text start at the top of its rectangle.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setText(present(text));
    label->setGeometry(toPixels(rect));
    return label;
}

QPushButton* FormBuilder::button(const char* name, const QString& caption, QChar accelerator,
                                 Twips rect) {
    QString text = caption;
    // An explicit '&' in the caption wins. Otherwise the marker goes before the first occurrence
    // of the accelerator, so "Scan 1" with '1' becomes "Scan &1". A caption without that character
    // stays as it is.
    if (!accelerator.isNull() && !text.contains(QLatin1Char('&'))) {
        qsizetype at = text.indexOf(accelerator);
        if (at >= 0)
            text.insert(at, QLatin1Char('&'));
    }
    auto* button = new QPushButton(present(text), m_form);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(toPixels(rect));
    // In a dialog, an auto-default button becomes the default one while it has focus, and Enter
    // would then press it.
    button->setAutoDefault(false);
    return button;
}

QListWidget* FormBuilder::list(const char* name, Twips rect) {
    auto* list = new QListWidget(m_form);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(toPixels(rect));
    list->setSortingEnabled(false);
    return list;
}

QPlainTextEdit* FormBuilder::textBox(const char* name, Twips rect) {
    auto* box = new QPlainTextEdit(m_form);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(toPixels(rect));
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return box;
}

void onClick(QPushButton* button, std::function<void()> handler) {
    QObject::connect(button, &QPushButton::clicked, button, [button, handler] {
        if (button->isEnabled())
            guarded(handler);
    });
}

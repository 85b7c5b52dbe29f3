// A program that throws from inside an event handler, as a slot calling the standard library
// or Qt may: argv[1] names what is thrown. The program's application object and its
// terminate handler must turn every kind into the unhandled-error report (printed here, one
// line per box) and the exit status 1; std::terminate's abort would end it by a signal.
#include "platform/widgets/ErrorGuard.h"
#include "platform/widgets/WindowServices.h"

#include <QEvent>
#include <QObject>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

namespace {

class PrintedBoxes : public WindowServices {
public:
    BoxAnswer messageBox(QWidget*, const QString& text, const QString& caption,
                         BoxStyle style) override {
        QString line = text;
        line.replace(u'\n', u'|');
        std::printf("box style=%d caption=%s text=%s\n", int(style), caption.toUtf8().constData(),
                    line.toUtf8().constData());
        std::fflush(stdout);
        return BoxAnswer::Ok;
    }
    void showModal(QWidget*, QWidget*) override {}
};

struct NotAnException {
    int code;
};

[[noreturn]] void throwKind(const std::string& kind) {
    if (kind == "app")
        throw AppError(53, QStringLiteral("文件未找到"));
    if (kind == "range")
        throw std::out_of_range("索引 7 超出范围");
    if (kind == "system")
        throw std::system_error(ENOSPC, std::generic_category(), "write");
    if (kind == "variant") {
        std::variant<int, std::string> value = 1;
        std::printf("%s\n", std::get<std::string>(value).c_str()); // throws bad_variant_access
    }
    if (kind == "memory")
        throw std::bad_alloc();
    if (kind == "silent")
        throw std::runtime_error("");
    throw NotAnException{1};
}

// An exception that reaches a function which may not throw: only std::terminate sees it.
void throwThroughNoexcept(const std::string& kind) noexcept {
    throwKind(kind);
}

class Thrower : public QObject {
public:
    explicit Thrower(std::string kind) : m_kind(std::move(kind)) {}

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (m_kind.starts_with("noexcept-"))
            throwThroughNoexcept(m_kind.substr(9));
        throwKind(m_kind);
    }

private:
    std::string m_kind;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 64;
    int qtArgc = 1;
    GuardedApplication app(qtArgc, argv);
    installTerminateReport();
    PrintedBoxes boxes;
    setWindowServices(&boxes);
    Thrower thrower(argv[1]);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    app.exec();
    std::printf("returned from the event loop\n");
    return 0;
}

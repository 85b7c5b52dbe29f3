#include "app/FormsModule.h"

#include "app/MainWindow.h"
#include "datacheck/ui/DetectPakWindow.h"
#include "platform/AppError.h"
#include "update/ui/UpdateWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <memory>

namespace {

using CreateFormFn = QWidget* (*)(const char*);

QString& overridePath() {
    static QString path;
    return path;
}

QStringList candidatePaths() {
    if (!overridePath().isEmpty())
        return {overridePath()};
    QString exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    exeDir = QFileInfo(exeDir).path();
    return {exeDir + QStringLiteral("/libR8IredForms.so"),
            exeDir + QStringLiteral("/../lib/r8ired/libR8IredForms.so")};
}

CreateFormFn loadFactory() {
    static std::unique_ptr<QLibrary> library;
    static CreateFormFn factory = nullptr;
    static QString loadedFrom;
    QStringList paths = candidatePaths();
    if (factory && paths.contains(loadedFrom))
        return factory;
    factory = nullptr;
    QString reason;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) {
            reason = QStringLiteral("找不到文件 ") + path;
            continue;
        }
        auto lib = std::make_unique<QLibrary>(path);
        auto fn = reinterpret_cast<CreateFormFn>(lib->resolve("r8CreateForm"));
        if (!fn) {
            reason = lib->errorString();
            continue;
        }
        library = std::move(lib);
        factory = fn;
        loadedFrom = path;
        return factory;
    }
    throw AppError(kErrCannotCreateObject,
                   QStringLiteral("ActiveX 部件不能创建对象 (%1)").arg(reason));
}

} // namespace

void setFormsModulePath(const QString& path) {
    overridePath() = path;
}

QWidget* createForm(FormKind kind, Variant variant) {
    if (variant == Variant::Ansi) {
        switch (kind) {
        case FormKind::Main:
            return new MainWindow(frmMainDesc());
        case FormKind::DetectPak:
            return new DetectPakWindow(frmDetectPakDesc());
        case FormKind::Update:
            return new UpdateWindow(frmUpdateDesc());
        }
    }
    CreateFormFn factory = loadFactory();
    const char* name = kind == FormKind::Main        ? fmMainDesc().formName
                       : kind == FormKind::DetectPak ? fmDetectPakDesc().formName
                                                     : fmUpdateDesc().formName;
    QWidget* form = factory(name);
    if (!form)
        throw AppError(kErrCannotCreateObject, QStringLiteral("ActiveX 部件不能创建对象"));
    return form;
}

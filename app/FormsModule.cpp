/*
 * Creates the main, check and update windows for either variant. ANSI windows are built directly
 * here. Unicode windows come from r8CreateForm in a shared library: candidatePaths lists where it
 * may be, and loadFactory loads it once and caches the function with the path it came from. Any
 * failure to load or create becomes an AppError with kErrCannotCreateObject.
 */
#include "app/FormsModule.h"

#include "app/MainWindow.h"
#include "appinfo/CApp.h"
#include "datacheck/ui/DetectPakWindow.h"
#include "platform/AppError.h"
#include "platform/FileNames.h"
#include "update/ui/UpdateWindow.h"

#include <QStringList>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

using CreateFormFn = QWidget* (*)(const char*);

// Function-local static, made on first use; empty means the default search.
QString& overridePath() {
    static QString path;
    return path;
}

// Paths keep the bytes of names that are not UTF-8: the program may lie in a folder named in
// GBK, which QLibrary (like every QString file name) would not find.
QStringList candidatePaths() {
    if (!overridePath().isEmpty())
        return {overridePath()};
    const QString exe = CApp::instance().EXEPath();
    // Cuts at the last '/': "/opt/r8/r8ired" gives "/opt/r8". With no '/', the cut is at 0, exeDir
    // is empty and both candidates become absolute paths from the root.
    const QString exeDir = exe.left(qMax<qsizetype>(exe.lastIndexOf(u'/'), 0));
    return {exeDir + QStringLiteral("/libR8IredForms.so"),
            exeDir + QStringLiteral("/../lib/r8ired/libR8IredForms.so")};
}

bool exists(const QString& path) {
    struct stat st {};
    // stat on the native bytes, so a non-UTF-8 folder name still matches.
    return ::stat(nativePath(path).constData(), &st) == 0;
}

CreateFormFn loadFactory() {
    static CreateFormFn factory = nullptr;
    static QString loadedFrom;
    QStringList paths = candidatePaths();
    // The cached factory is reused only while its path is still a candidate; after
    // setFormsModulePath names another path, the search runs again.
    if (factory && paths.contains(loadedFrom))
        return factory;
    factory = nullptr;
    QString reason;
    for (const QString& path : paths) {
        if (!exists(path)) {
            // Only the last candidate's failure is kept; it is what the thrown message shows.
            reason = QStringLiteral("找不到文件 ") + displayPath(path);
            continue;
        }
        // Kept loaded until the process ends: its windows may outlive any caller.
        void* library = ::dlopen(nativePath(path).constData(), RTLD_NOW | RTLD_LOCAL);
        auto fn =
            library ? reinterpret_cast<CreateFormFn>(::dlsym(library, "r8CreateForm")) : nullptr;
        if (!fn) {
            const char* error = ::dlerror();
            reason = displayPath(pathFromNative(error ? error : "r8CreateForm"));
            continue;
        }
        factory = fn;
        loadedFrom = path;
        return factory;
    }
    // Reached when every candidate is missing or lacks r8CreateForm.
    throw AppError(kErrCannotCreateObject,
                   QStringLiteral("ActiveX 部件不能创建对象 (%1)").arg(reason));
}

} // namespace

void setFormsModulePath(const QString& path) {
    overridePath() = path;
}

QWidget* createForm(FormKind kind, Variant variant) {
    // Each ANSI kind returns here, so ANSI never loads the module.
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
    // Any kind other than Main or DetectPak maps to fmUpdate's name.
    const char* name = kind == FormKind::Main        ? fmMainDesc().formName
                       : kind == FormKind::DetectPak ? fmDetectPakDesc().formName
                                                     : fmUpdateDesc().formName;
    QWidget* form = factory(name);
    if (!form)
        throw AppError(kErrCannotCreateObject, QStringLiteral("ActiveX 部件不能创建对象"));
    return form;
}

/*
 * Shows local HTML help in a separate window built around one QTextBrowser. A caller gets a path
 * from findIndexPage(), which is empty when no page is readable, and passes it to open(). open()
 * checks the file again before it touches the browser, so a refused path leaves the page on show
 * as it was.
 */
#include "app/HelpWindow.h"

#include "app/AppResources.h"
#include "app/InputHook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace tavimbo {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Tavimbo ヘルプ"));
    setWindowIcon(appIcon());
    browser_ = new QTextBrowser(this);
    // Links that leave the local pages go to the desktop's browser.
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(640, 560);
    // The help is read, not played: its keys and wheel scroll the page.
    exemptFromInputHook(this);
    // Escape and Ctrl+W close it, as a reading window does.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        new QShortcut(keys, this, this, &QWidget::close, Qt::WindowShortcut);
}

QString HelpWindow::findIndexPage()
{
    const QString relative = QStringLiteral("help/index.htm");
    // The current directory comes first, so its help wins over a copy beside the executable.
    for (const QString& folder : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
        const QFileInfo page(QDir(folder).filePath(relative));
        if (page.isFile() && page.isReadable())
            return page.absoluteFilePath();
    }
    return {};
}

bool HelpWindow::open(const QString& indexPath)
{
    const QFileInfo page(indexPath);
    if (!page.isFile() || !page.isReadable())
        return false;
    // Names the page's own folder as the place to look for files it refers to by relative name.
    browser_->setSearchPaths({page.absolutePath()});
    browser_->setSource(QUrl::fromLocalFile(page.absoluteFilePath()));
    return true;
}

}  // namespace tavimbo

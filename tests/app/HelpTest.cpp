/*
 * Checks the help pages in the source tree's help folder: the help window has to find and open the
 * index page, and the pages have to hold together as a set. A single QTextBrowser loads one page
 * after another; readPage takes the title and the raw references from the loaded document, and
 * resolve turns the relative ones into absolute file paths. The crawl compares those paths as
 * strings, so the start page, the link targets and the folder listing are all brought to absolute
 * form first.
 */
#include "app/HelpWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace tavimbo {
namespace {

QDir sourceRoot() { return QDir(QStringLiteral(TAVIMBO_SOURCE_DIR)); }
QDir helpFolder() { return QDir(sourceRoot().filePath(QStringLiteral("help"))); }

struct PageRefs {
    QString title;
    std::vector<QString> links;   // hrefs as written
    std::vector<QString> images;  // image names as written
};

// Loads the page into the caller's browser, replacing what it held, and walks the fragments of
// every text block, because Qt keeps links and pictures as character formats. A picture that is
// also a link counts as a picture alone, since that test comes first.
PageRefs readPage(QTextBrowser& browser, const QString& path)
{
    browser.setSource(QUrl::fromLocalFile(path));
    PageRefs refs;
    const QTextDocument* doc = browser.document();
    refs.title = doc->metaInformation(QTextDocument::DocumentTitle);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                refs.images.push_back(format.toImageFormat().name());
            else if (format.isAnchor() && !format.anchorHref().isEmpty())
                refs.links.push_back(format.anchorHref());
        }
    }
    return refs;
}

// A relative reference resolved against the page's folder, without its
// fragment; empty for an absolute or external reference.
QString resolve(const QString& pagePath, const QString& ref)
{
    const QUrl url(ref);
    if (!url.isRelative() || ref.startsWith(u'/'))
        return {};
    return QFileInfo(QFileInfo(pagePath).absoluteDir().filePath(url.path())).absoluteFilePath();
}

TEST(HelpTest, TheHelpWindowOpensOnTheIndexPage)
{
    // The lookup runs with the source root as current folder. The old folder is restored before
    // the result is checked, so a failed check can't leave later tests elsewhere.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(sourceRoot().absolutePath()));
    const QString index = HelpWindow::findIndexPage();
    QDir::setCurrent(saved);

    EXPECT_EQ(index, helpFolder().absoluteFilePath(QStringLiteral("index.htm")));
    HelpWindow window;
    ASSERT_TRUE(window.open(index));
    EXPECT_EQ(window.browser()->source().fileName(), QStringLiteral("index.htm"));
    EXPECT_EQ(window.browser()->documentTitle(), QStringLiteral("Tavimbo ヘルプ"));
}

// Walks every page from index.htm: each link must lead to an existing page or
// file, each picture must load, each page must decode with a title, and no
// page in the folder may be left unreachable.
TEST(HelpTest, EveryLinkAndPictureOfEveryPageResolves)
{
    QTextBrowser browser;
    const QString index = helpFolder().absoluteFilePath(QStringLiteral("index.htm"));
    // A page enters this set when it is queued, not when it is read, so pages that link to each
    // other are read once and the loop ends.
    QSet<QString> reached{index};
    std::vector<QString> queue{index};
    while (!queue.empty()) {
        const QString page = queue.back();
        queue.pop_back();
        SCOPED_TRACE(page.toStdString());
        const PageRefs refs = readPage(browser, page);
        EXPECT_FALSE(refs.title.isEmpty());
        EXPECT_FALSE(refs.title.contains(QChar::ReplacementCharacter));
        for (const QString& image : refs.images) {
            const QString file = resolve(page, image);
            EXPECT_FALSE(QImage(file).isNull()) << image.toStdString();
        }
        for (const QString& link : refs.links) {
            const QString target = resolve(page, link);
            if (target.isEmpty())
                continue;  // external addresses open in the system's browser
            ASSERT_TRUE(QFileInfo(target).isFile()) << link.toStdString();
            if (target.endsWith(QStringLiteral(".htm")) && !reached.contains(target)) {
                reached.insert(target);
                queue.push_back(target);
            }
        }
    }
    QDirIterator pages(helpFolder().absolutePath(), {QStringLiteral("*.htm")}, QDir::Files, QDirIterator::Subdirectories);
    while (pages.hasNext()) {
        const QString page = QFileInfo(pages.next()).absoluteFilePath();
        EXPECT_TRUE(reached.contains(page)) << "not linked from the help: " << page.toStdString();
    }
    // The index is in the set from the start, so two means that at least one link was followed.
    EXPECT_GE(reached.size(), 2);
}

}  // namespace
}  // namespace tavimbo

#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace tavimbo {

// The program's help: the HTML pages of the help folder in a browser window
// of our own, starting at index.htm.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // help/index.htm in the current directory, else beside the executable;
    // empty when neither exists.
    static QString findIndexPage();

    // Shows the page; false when the file cannot be read.
    bool open(const QString& indexPath);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

}  // namespace tavimbo

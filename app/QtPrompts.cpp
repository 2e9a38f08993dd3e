/*
 * Shows the program's messages and path requests as Qt dialogs that block until they are answered.
 * A path request goes through prepare, which settles folder, filters and suffix, then through
 * exec, and an accepted path updates the remembered folder that the next prepare reads. That
 * folder lives in the program's settings, so the dialogs keep no state of their own between calls.
 */
#include "QtPrompts.h"

#include "app/LatencySetting.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace tavimbo {

void QtMessagePresenter::present(const std::string& text, const std::string& caption, MessageModality modality)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // Set before exec shows the box, because changing window flags hides a window that is already
    // visible.
    if (modality == MessageModality::SystemModal)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

Answer QtMessagePresenter::ask(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* yes = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    // With buttons of its own the box is told which one Escape and the close button stand for;
    // clickedButton then reports cancel for them.
    box.setEscapeButton(cancel);
    box.exec();
    // Whatever is neither yes nor no counts as Cancel.
    return box.clickedButton() == yes ? Answer::Yes : box.clickedButton() == no ? Answer::No : Answer::Cancel;
}

QString qtFilterFromBarList(const std::string& filter)
{
    // Skipping empty parts drops the one after a closing bar, which would otherwise count as a
    // label.
    const QStringList parts = QString::fromStdString(filter).split('|', Qt::SkipEmptyParts);
    QStringList filters;
    // Takes label and pattern in pairs; a last label without a pattern is left out. Qt separates
    // patterns by spaces, so "midi|*.mid;*.midi|" becomes "midi (*.mid *.midi)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
    return filters.join(QStringLiteral(";;"));
}

QString startFolderFor(const QString& current, bool currentIsWritable, const QString& home)
{
    // An installed program runs in its own folder, where a player cannot
    // save: the dialog then opens in the home folder instead.
    return currentIsWritable ? current : home;
}

namespace {
// The extension alone makes the key, so saving and loading share a folder: "qnl" gives
// "fileDialogs/qnlFolder".
QString folderKey(const PathRequest& request)
{
    return QStringLiteral("fileDialogs/%1Folder").arg(QString::fromStdString(request.defaultExtension));
}
}  // namespace

QString rememberedFolder(const PathRequest& request)
{
    const std::optional<QSettings> settings = openProgramSettings();
    if (!settings)
        return {};
    const QString folder = settings->value(folderKey(request)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void rememberFolder(const PathRequest& request, const QString& path)
{
    // Stores the folder that holds the file, not the file: /music/a.qnl is kept as /music. Without
    // settings nothing is kept.
    if (std::optional<QSettings> settings = openProgramSettings())
        settings->setValue(folderKey(request), QFileInfo(path).absolutePath());
}

void QtPathAsker::prepare(QFileDialog& dialog, const PathRequest& request)
{
    const QString current = QDir::currentPath();
    const QString remembered = rememberedFolder(request);
    // A remembered folder wins over the current one, and is not tested for being writable.
    dialog.setDirectory(!remembered.isEmpty() ? remembered
                                              : startFolderFor(current, QFileInfo(current).isWritable(), QDir::homePath()));
    dialog.setNameFilter(qtFilterFromBarList(request.filter));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // A name typed without an extension gets the one of the filter chosen
    // (FLAC: take -> take.flac); a filter of several keeps the default.
    const QString defaultSuffix = QString::fromStdString(request.defaultExtension);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, defaultSuffix](const QString& filter) {
        // Matches just a filter ending in a single plain pattern: "(*.flac)" yields flac, while
        // "(*.mid *.midi)" fails on the space and "(*)" on the missing dot.
        static const QRegularExpression one(QStringLiteral("\\(\\*\\.([^ *()]+)\\)$"));
        const QRegularExpressionMatch m = one.match(filter);
        dialog.setDefaultSuffix(m.hasMatch() ? m.captured(1) : defaultSuffix);
    });
    if (request.kind == PathRequest::Kind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);  // a typed name of a missing file is returned too
    }
}

std::optional<std::string> QtPathAsker::ask(const PathRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow());
    prepare(dialog, request);
    // A cancelled dialog returns before the folder is remembered, so the earlier one stays.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().front();
    rememberFolder(request, chosen);
    return chosen.toStdString();
}

}  // namespace tavimbo

#include "QtPrompts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace tavimbo {

void QtMessagePresenter::present(const std::string& text, const std::string& caption, MessageModality modality)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    if (modality == MessageModality::SystemModal)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

QString qtFilterFromBarList(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|', Qt::SkipEmptyParts);
    QStringList filters;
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

void QtPathAsker::prepare(QFileDialog& dialog, const PathRequest& request)
{
    const QString current = QDir::currentPath();
    dialog.setDirectory(startFolderFor(current, QFileInfo(current).isWritable(), QDir::homePath()));
    dialog.setNameFilter(qtFilterFromBarList(request.filter));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace tavimbo

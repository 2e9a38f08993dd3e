#pragma once

// A stand-in target window for the GUI tests: records every application
// message posted to it.
#include "app/AppMessages.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

namespace tavimbo::test {

class AppMessageRecorder : public QWidget {
public:
    using QWidget::QWidget;

    // Delivers what is still queued, then returns (message, wParam) pairs.
    const std::vector<std::pair<int, std::intptr_t>>& messages()
    {
        QCoreApplication::sendPostedEvents();
        return messages_;
    }
    void clear()
    {
        QCoreApplication::sendPostedEvents();
        messages_.clear();
    }

protected:
    bool event(QEvent* e) override
    {
        if (AppMessageEvent::messageOf(e) >= 0) {
            const auto* m = static_cast<const AppMessageEvent*>(e);
            messages_.emplace_back(m->message(), m->wParam());
            return true;
        }
        return QWidget::event(e);
    }

private:
    std::vector<std::pair<int, std::intptr_t>> messages_;
};

}  // namespace tavimbo::test

// Opening a large script in the editor window: the time from the click in
// the list to the table shown, to the table scrolled to its end, and back to
// a small script; with the resident size after the open. The engine is
// played by the client's request hook, as in the widget tests.
// The reference, measured in the same run for scripts of up to 2,000 rows
// (beyond, it takes minutes): a table filled as the window did before, a
// laid-out cell editor inserted for every row, one row at a time.
// Usage: ravlin_open_bench [runs] [rows ...]   (rows: 2000 and 10000 unless given)

#include "BenchSupport.h"
#include "CmdWidget.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using RavlinBench::Choose;
using RavlinBench::ResidentKb;
using RavlinBench::ScriptOf;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct SFigures {
    std::vector<double> open, end, back;
    long nKb = 0;
    bool bShownRight = true;
};

// The reference fill: every line of the script a cell editor of its own.
double ReferenceFillMs(const std::string& script, int nRows) {
    QTableWidget table(nRows + 1, 1);
    table.setRowCount(0);
    table.resize(600, 600);
    table.show();
    QCoreApplication::processEvents();
    const Clock::time_point t0 = Clock::now();
    table.insertRow(0);
    table.setItem(0, 0, new QTableWidgetItem);
    for (CCmdWidget* cmd : CCmdWidget::ParserScript(script)) {
        const int row = table.rowCount() - 1;
        table.insertRow(row);
        table.setItem(row, 0, new QTableWidgetItem);
        cmd->setFixedSize(cmd->sizeHint());
        table.setCellWidget(row, 0, cmd);
    }
    for (int row = 0; row < table.rowCount(); ++row)
        table.item(row, 0)->setBackground(row % 2 == 0 ? QColor(240, 240, 240) : QColor(255, 255, 255));
    QCoreApplication::processEvents();
    return Ms(Clock::now() - t0);
}

void Report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("  %-28s min %8.1f ms  median %8.1f ms  max %8.1f ms\n", what, times.front(),
                times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char pattern[] = "/tmp/ravlin-open-bench-XXXXXX";
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {2000, 10000};
    return RavlinBench::RunInWindow(argc, argv, pattern, 5, sizes, [&](MainWindow& main) {
        int rc = 0;
        Settle();
        for (int n : sizes) {
            const std::string name = "rows" + std::to_string(n);
            SFigures fig;
            for (int run = 0; run < runs; ++run) {
                Choose(main, "small");
                Settle();
                Clock::time_point t0 = Clock::now();
                Choose(main, name);
                Settle();
                fig.open.push_back(Ms(Clock::now() - t0));
                fig.nKb = std::max(fig.nKb, ResidentKb());
                QTableWidget* table = main.ui->tableWidgetCmdList;
                fig.bShownRight = fig.bShownRight && table->rowCount() == n + 1 &&
                                  main.windowTitle().endsWith(QString::fromStdString(name)) &&
                                  !main.ui->actionUndo->isEnabled();
                t0 = Clock::now();
                table->scrollToBottom();
                Settle();
                fig.end.push_back(Ms(Clock::now() - t0));
                t0 = Clock::now();
                Choose(main, "small");
                Settle();
                fig.back.push_back(Ms(Clock::now() - t0));
            }
            std::printf("script of %d rows, %d runs%s\n", n, runs, fig.bShownRight ? "" : "  (NOT SHOWN RIGHT)");
            Report("open (click to shown)", fig.open);
            Report("scroll to the end", fig.end);
            Report("back to a small script", fig.back);
            std::printf("  %-28s %8.1f MB\n", "resident after the open", fig.nKb / 1024.0);
            if (n <= 2000) {
                const double reference = ReferenceFillMs(ScriptOf(n), n);
                std::sort(fig.open.begin(), fig.open.end());
                std::printf("  %-28s %8.1f ms  (%.0f times the median open)\n", "reference: a cell per row",
                            reference, reference / fig.open[fig.open.size() / 2]);
            }
            if (!fig.bShownRight)
                rc = 1;
        }
        return rc;
    });
}

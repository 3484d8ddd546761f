// Edits of many rows and paging in the editor window, in editor CPU time:
// Ctrl+A and Delete, Undo and Redo of it, a block of every line moved up
// one row and that undone, every third row deleted (with the loop partners)
// and that undone, a page-by-page sweep through the whole table
// (the cost of a page, the resident growth, the cells alive after it) and
// the switch away from the swept script to a small one. The engine is
// played by the client's request hook, as in the widget tests.
// The same source built against an older tree gives the reference figures.
// Usage: ravlin_rows_bench [--edits-up-to N] [rows ...]   (rows: 2000 and 10000
// unless given; edits are measured only for scripts of up to N rows)

#include "BenchSupport.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using RavlinBench::Choose;
using RavlinBench::ResidentKb;

double CpuMs() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

int LiveCells(QTableWidget* table) {
    int count = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->cellWidget(row, 0))
            ++count;
    return count;
}

// The CPU time of one step, with the events it leaves.
template <class F>
double Timed(F step) {
    const double t0 = CpuMs();
    step();
    Settle();
    return CpuMs() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    int editsUpTo = -1;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--edits-up-to") == 0 && i + 1 < argc)
            editsUpTo = std::atoi(argv[++i]);
        else
            sizes.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (sizes.empty())
        sizes = {2000, 10000};
    char pattern[] = "/tmp/ravlin-rows-bench-XXXXXX";
    return RavlinBench::RunInWindow(argc, argv, pattern, 10, sizes, [&](MainWindow& main) {
        int rc = 0;
        Settle();
        std::vector<double> pageMs;
        for (int n : sizes) {
            const std::string name = "rows" + std::to_string(n);
            QTableWidget* table = main.ui->tableWidgetCmdList;
            Choose(main, "small");
            Settle();
            Choose(main, name);
            Settle();
            bool right = table->rowCount() == n + 1;
            std::printf("script of %d rows\n", n);
            if (editsUpTo < 0 || n <= editsUpTo) {
                // Each figure is printed as it is measured: an old build takes minutes for some.
                auto step = [](const char* what, double ms) {
                    std::printf("  %-34s %9.1f ms CPU\n", what, ms);
                    return std::fflush(stdout) == 0;
                };
                bool printed = step("Ctrl+A, Delete", Timed([&] {
                                        table->selectAll();
                                        main.OnCmdDel();
                                    }));
                right = right && table->rowCount() == 1;
                printed = step("Undo of it", Timed([&] { main.OnUndo(); })) && printed;
                right = right && table->rowCount() == n + 1;
                printed = step("Redo of it", Timed([&] { main.OnRedo(); })) && printed;
                right = right && table->rowCount() == 1;
                Timed([&] { main.OnUndo(); });
                right = right && table->rowCount() == n + 1;
                printed = step("all lines but one moved up", Timed([&] {
                                   table->clearSelection();
                                   table->selectionModel()->select(
                                       QItemSelection(table->model()->index(1, 0), table->model()->index(n - 1, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
                                   main.OnUp();
                               })) &&
                          printed;
                printed = step("Undo of the move", Timed([&] { main.OnUndo(); })) && printed;
                right = right && table->rowCount() == n + 1;
                // Not reachable from the window, whose selection is one block
                // (loops add their partners): the most runs of rows an edit can have.
                QItemSelection thirds;
                for (int row = 0; row < n; row += 3)
                    thirds.select(table->model()->index(row, 0), table->model()->index(row, 0));
                table->clearSelection();
                table->selectionModel()->select(thirds, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                printed = step("every third row deleted", Timed([&] { main.OnCmdDel(); })) && printed;
                printed = step("Undo of it", Timed([&] { main.OnUndo(); })) && printed;
                right = right && table->rowCount() == n + 1 && printed;
            }
            // A sweep from the top, a page at a time, nothing selected.
            table->clearSelection();
            table->scrollToTop();
            Settle();
            QScrollBar* bar = table->verticalScrollBar();
            const long kbBefore = ResidentKb();
            int pages = 0;
            double sweepFirst = 0;
            double sweepSecond = 0;
            while (bar->value() < bar->maximum()) {
                const bool firstHalf = bar->value() < bar->maximum() / 2;
                const double ms = Timed([&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
                (firstHalf ? sweepFirst : sweepSecond) += ms;
                ++pages;
            }
            const long kbAfter = ResidentKb();
            const int cells = LiveCells(table);
            const double page = pages > 0 ? (sweepFirst + sweepSecond) / pages : 0;
            pageMs.push_back(page);
            const double away = Timed([&] { Choose(main, "small"); });
            right = right && table->rowCount() == 11;
            std::printf("  %-34s %9.1f ms CPU  (%d pages)\n", "page, on average", page, pages);
            std::printf("  %-34s %9.1f ms CPU\n", "first half of the sweep", sweepFirst);
            std::printf("  %-34s %9.1f ms CPU\n", "second half of the sweep", sweepSecond);
            std::printf("  %-34s %9.1f MB  (%.1f to %.1f MB)\n", "resident growth of the sweep",
                        static_cast<double>(kbAfter - kbBefore) / 1024.0, kbBefore / 1024.0, kbAfter / 1024.0);
            std::printf("  %-34s %9d\n", "cells alive after the sweep", cells);
            std::printf("  %-34s %9.1f ms CPU\n", "switch away to a 10-row script", away);
            if (!right) {
                std::printf("  (ROWS NOT AS EXPECTED)\n");
                rc = 1;
            }
        }
        if (pageMs.size() >= 2 && pageMs.front() > 0)
            std::printf("page cost, %d rows against %d rows: %.2f times\n", sizes.back(), sizes.front(),
                        pageMs.back() / pageMs.front());
        return rc;
    });
}

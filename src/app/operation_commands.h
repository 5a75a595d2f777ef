#pragma once

namespace zavrin {

class MainWindow;
struct ForwardingOperation;

// New, Edit, Delete and Stop on the operations of the main window's list. Edit, Delete and Stop
// hand the operation to a worker thread of its own, because stopping waits until every session
// has drained; the worker reports through the row's status word.
//
// Workers never touch a widget: every list change is carried out on the window's thread. While a
// worker has a record, Edit and Delete refuse it and Stop ignores it. A window that ends through
// its close sequence (done()) first waits for its workers, so none outlives it.
void newOperation(MainWindow& window);
void editOperation(MainWindow& window);
void deleteOperation(MainWindow& window);
void stopOperation(MainWindow& window);

// Whether a worker still has `record`: from the command until its last report, also after its
// stop has returned. Start refuses such a record as it refuses one that is stopping, so that it
// never runs beside the worker.
bool heldByCommandWorker(MainWindow& window, const ForwardingOperation& record);

// Workers of this window still running (for tests and the close sequence).
int runningCommandWorkers(MainWindow& window);

} // namespace zavrin

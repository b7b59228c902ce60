// The workbench library grows with the main window.
namespace workbench_detail { int placeholder = 0; }

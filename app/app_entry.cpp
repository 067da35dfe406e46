#include "app/app_entry.h"

#include "app/entry/free_memory.h"
#include "app/entry/production_parts.h"
#include "app/entry/program_entry.h"
#include "app/theme/qox_theme.h"
#include "app/views/svg_images.h"

namespace qox::app {

void startApp(AppHost host) {
  // The entry and everything it builds live for the whole run.
  core::Scheduler& scheduler = host.scheduler;
  static ProgramEntry* entry = nullptr;
  if (entry) return;
  keepAllocatorHeapsTight();
  // Images drawn from SVG are kept for the next start, which then needs no SVG module.
  setSvgImageFolder(userSvgImageFolder());
  // Made first: the parts start reading the stores on a worker, beside the theme.
  auto parts = std::make_unique<ProductionParts>(std::move(host));
  // The theme, its fonts and style are in place before the first view is built.
  installQoxTheme();
  entry = new ProgramEntry(scheduler, std::move(parts));
  entry->run();
}

}  // namespace qox::app

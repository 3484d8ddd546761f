#pragma once
// Makes the pictures and the translation of the editor's resources available;
// the resources live in a static library, so its users call this once.
void RavlinInitResources();

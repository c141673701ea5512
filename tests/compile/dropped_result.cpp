// Must not compile: a call whose base::Result nobody looks at.
#include "base/result.h"

base::Result<> save() {
    return base::err("the disk is full");
}

void caller() {
    save();
}

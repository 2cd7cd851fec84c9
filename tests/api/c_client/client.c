/* A small C99 application built against the public header and the shared library alone. Its
 * compilation checks every record layout in C (the header's checks); running it checks that
 * the library and a C caller agree on the calls and the records they exchange. */
#include "qvtrak.h"

#include <stdio.h>
#include <string.h>

static int failures;

#define CHECK(cond)                                                  \
    do {                                                             \
        if (!(cond)) {                                               \
            printf("FAILED line %d: %s\n", __LINE__, #cond);         \
            ++failures;                                              \
        }                                                            \
    } while (0)

int main(void) {
    static const char* const names[QVD_LIBRARY_COMPONENTS] = {
        "ibase.lib", "idriver.lib", "ihid.lib", "itrack.lib", "itrackx.lib"};
    LibraryInfo info;
    uint16_t count = 9;
    int32_t server = 9;
    int i;

    CHECK(QVD_NumOpenTrackers(&count) == 1);
    CHECK(count == 0);

    memset(&info, 0, sizeof info);
    CHECK(QVD_GetLibInfo(&info) == QVD_LIBRARY_COMPONENTS);
    CHECK(info.version != NULL && strcmp(info.version, "4.2381") == 0);
    CHECK(info.buildTime != NULL && strlen(info.buildTime) == 20);
    CHECK(info.components != NULL);
    for (i = 0; info.components != NULL && i < QVD_LIBRARY_COMPONENTS; ++i) {
        CHECK(strcmp(info.components[i].name, names[i]) == 0);
        CHECK(info.components[i].version != NULL && info.components[i].buildTime != NULL);
    }
    CHECK(info.components != NULL && strcmp(info.components[0].version, "1.25") == 0);

    CHECK(strcmp(QVD_SystemName(QVD_MODEL_QV700), "QV-700 Series") == 0);
    CHECK(strcmp(QVD_SystemName(QVD_MODEL_RF_SCOPE), "Unknown") == 0);
    CHECK(strcmp(QVD_SystemType(QVD_FAMILY_ORVEX), "Orvex Series") == 0);

    CHECK(QVD_SourceIsServer(&server) == 1);
    CHECK(server == 0);

    CHECK(QVD_printf(NULL, "%s %d\n", "c client", 99) == 12);
    fflush(stdout);
    if (failures) printf("%d checks failed\n", failures);
    return failures ? 1 : 0;
}

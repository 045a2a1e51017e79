/*
 * Production entry point: runs the shared start-up in the prod flavor.
 */
#include "app/maincommon.h"

int main(int argc, char *argv[])
{
    return runApplication(argc, argv, Flavor::prod);
}

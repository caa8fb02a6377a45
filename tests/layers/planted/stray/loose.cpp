// A folder of sources that the table does not name.
int loose();

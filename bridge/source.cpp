// Where the console text comes from (filled in next).

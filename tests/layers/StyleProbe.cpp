// A file that breaks the house style; the style check must reject it.
int   styleProbe( int x ){return x+1;}

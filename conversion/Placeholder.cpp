namespace corlune {}
